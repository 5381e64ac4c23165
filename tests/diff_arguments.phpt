--TEST--
quorva_diff: argument errors are the host's, raised before any file is touched; integers are paths in coercive mode only
--EXTENSIONS--
quorva
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
file_put_contents("$dir/old", 'the old text');
file_put_contents("$dir/new", 'the new text');

function attempt(callable $call): void
{
    try {
        $call();
        echo "no error\n";
    } catch (Throwable $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
}

attempt(fn() => quorva_diff());
attempt(fn() => quorva_diff("$dir/old", "$dir/new"));
attempt(fn() => quorva_diff("$dir/old", "$dir/new", "$dir/case.patch", 'extra'));
attempt(fn() => quorva_diff("$dir/old", "$dir/new", "$dir/case.patch", [], 'extra'));

// A zero byte in any path is refused before any file is looked at, even with the
// old file missing.
$paths = ["$dir/no-old", "$dir/new", "$dir/case.patch"];
for ($i = 0; $i < 3; $i++) {
    $args = $paths;
    $args[$i] .= "\0.txt";
    attempt(fn() => quorva_diff(...$args));
}
clearstatcache();
var_dump(file_exists("$dir/case.patch"));

// Coercive mode: an integer is its decimal text.
chdir($dir);
copy("$dir/old", "$dir/1");
copy("$dir/new", "$dir/2");
attempt(fn() => quorva_diff(1, 2, 3));
var_dump(str_starts_with(file_get_contents("$dir/3"), 'TAMBRIL/QUORVA43'));
attempt(fn() => eval('declare(strict_types=1); quorva_diff(1, "2", "3");'));
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
ArgumentCountError: quorva_diff() expects at least 3 arguments, 0 given
ArgumentCountError: quorva_diff() expects at least 3 arguments, 2 given
TypeError: quorva_diff(): Argument #4 ($options) must be of type array, string given
ArgumentCountError: quorva_diff() expects at most 4 arguments, 5 given
ValueError: quorva_diff(): Argument #1 ($old_file) must not contain any null bytes
ValueError: quorva_diff(): Argument #2 ($new_file) must not contain any null bytes
ValueError: quorva_diff(): Argument #3 ($diff_file) must not contain any null bytes
bool(false)
no error
bool(true)
TypeError: quorva_diff(): Argument #1 ($old_file) must be of type string, int given
