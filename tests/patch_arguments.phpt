--TEST--
quorva_patch: argument errors are the host's, raised before any file is touched; integers are paths in coercive mode only
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
file_put_contents("$dir/old", 'ABCDEFGH');
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));

function attempt(callable $call): void
{
    try {
        $call();
        echo "no error\n";
    } catch (Throwable $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
}

attempt(fn() => quorva_patch());
attempt(fn() => quorva_patch("$dir/old", "$dir/new"));
attempt(fn() => quorva_patch("$dir/old", "$dir/new", "$dir/case.patch", 'extra'));
attempt(fn() => quorva_patch("$dir/old", "$dir/new", "$dir/case.patch", [], 'extra'));

// A zero byte in any path is refused before the others are looked at: the old file
// is missing here, and still the error names the argument with the zero byte.
$paths = ["$dir/no-old", "$dir/new", "$dir/case.patch"];
for ($i = 0; $i < 3; $i++) {
    $args = $paths;
    $args[$i] .= "\0.txt";
    attempt(fn() => quorva_patch(...$args));
}
clearstatcache();
var_dump(file_exists("$dir/new"));

// Coercive mode: an integer is its decimal text.
chdir($dir);
copy("$dir/old", "$dir/1");
copy("$dir/case.patch", "$dir/3");
attempt(fn() => quorva_patch(1, 2, 3));
var_dump(file_get_contents("$dir/2"));
attempt(fn() => eval('declare(strict_types=1); quorva_patch("1", "2", 3);'));
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
ArgumentCountError: quorva_patch() expects at least 3 arguments, 0 given
ArgumentCountError: quorva_patch() expects at least 3 arguments, 2 given
TypeError: quorva_patch(): Argument #4 ($options) must be of type array, string given
ArgumentCountError: quorva_patch() expects at most 4 arguments, 5 given
ValueError: quorva_patch(): Argument #1 ($old_file) must not contain any null bytes
ValueError: quorva_patch(): Argument #2 ($new_file) must not contain any null bytes
ValueError: quorva_patch(): Argument #3 ($diff_file) must not contain any null bytes
bool(false)
no error
string(6) "BCDxyz"
TypeError: quorva_patch(): Argument #3 ($diff_file) must be of type string, int given
