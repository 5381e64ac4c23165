--TEST--
quorva_patch: a write that fails (a full device) throws, also where only the close of a wrapper's stream writes, and the host prints nothing of its own
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
if (!is_writable('/dev/full')) die('skip needs /dev/full');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
file_put_contents("$dir/old", 'ABCDEFGH');
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
var_dump(outcome(fn() => quorva_patch("$dir/old", '/dev/full', "$dir/case.patch")));
// The gzip stream keeps the few bytes until it is closed.
var_dump(outcome(fn() => quorva_patch("$dir/old", 'compress.zlib:///dev/full', "$dir/case.patch")));
var_dump(error_get_last());
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
string(43) "Failed to write to the new file "/dev/full""
string(59) "Failed to write to the new file "compress.zlib:///dev/full""
NULL
