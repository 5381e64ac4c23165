--TEST--
quorva_patch: with no memory limit a hostile new size ends in an exception, and the new data still grows to honest sizes
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
?>
--INI--
memory_limit=-1
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
file_put_contents("$dir/old", 'ABCDEFGH');

// Sizes the machine cannot hold, over a body of one byte.
foreach (['64 GiB' => 64 << 30, 'the largest size' => PHP_INT_MAX] as $name => $size) {
    file_put_contents("$dir/case.patch", patch_file($size, record('', 'x', 0)));
    file_put_contents("$dir/new", 'precious');
    printf("%-18s %s; new file %s\n", $name, outcome(fn() => quorva_patch("$dir/old", "$dir/new", "$dir/case.patch")), file_state("$dir/new"));
}

// Honest patches whose data grow past several steps: one long literal part, and
// what quorva_diff writes for a few MiB against a similar old file.
$long = str_repeat('0123456789abcdef', (3 << 20) / 16) . 'tail';
file_put_contents("$dir/case.patch", patch_file(strlen($long), record("\x01\x01", substr($long, 2), 0)));
quorva_patch("$dir/old", "$dir/new", "$dir/case.patch");
var_dump(file_get_contents("$dir/new") === 'BC' . substr($long, 2));

$old = str_repeat(md5('old', true), (5 << 20) / 16);
$new = substr_replace($old, 'changed', 1 << 20, 7) . 'appended';
file_put_contents("$dir/old", $old);
file_put_contents("$dir/target", $new);
quorva_diff("$dir/old", "$dir/target", "$dir/case.patch");
quorva_patch("$dir/old", "$dir/new", "$dir/case.patch");
var_dump(file_get_contents("$dir/new") === $new);
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
64 GiB             Failed to apply diff data; new file holds 'precious'
the largest size   Failed to apply diff data; new file holds 'precious'
bool(true)
bool(true)
