--TEST--
quorva_patch: patching in place keeps the file's mode, and a patch file can be replaced by its result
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
umask(022);
$patch = patch_file(6, record("\x01\x01\x01", 'xyz', 0));

// new file = old file
file_put_contents("$dir/file", 'ABCDEFGH');
chmod("$dir/file", 0640);
file_put_contents("$dir/case.patch", $patch);
var_dump(outcome(fn() => quorva_patch("$dir/file", "$dir/file", "$dir/case.patch")));
clearstatcache();
printf("%s, mode %o\n", file_get_contents("$dir/file"), fileperms("$dir/file") & 0777);

// new file = diff file: the patch file becomes the result, with the old file's mode
file_put_contents("$dir/old", 'ABCDEFGH');
chmod("$dir/old", 0600);
var_dump(outcome(fn() => quorva_patch("$dir/old", "$dir/case.patch", "$dir/case.patch")));
clearstatcache();
printf("%s, mode %o\n", file_get_contents("$dir/case.patch"), fileperms("$dir/case.patch") & 0777);
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
string(2) "ok"
BCDxyz, mode 640
string(2) "ok"
BCDxyz, mode 600
