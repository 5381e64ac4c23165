--TEST--
Module: each failure is thrown as the QuorvaException subclass of its cause, with its message and code 0
--EXTENSIONS--
quorva
--SKIPIF--
<?php if (!is_writable('/dev/full')) die('skip needs /dev/full'); ?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
$old = str_repeat("version one of the data\n", 400);
$new = str_replace('one', 'two', $old);
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", $new);
file_put_contents("$dir/other", strrev($old));
quorva_diff("$dir/old", "$dir/new", "$dir/good.patch");
$patch = file_get_contents("$dir/good.patch");
$flipped = $patch;
$flipped[strlen($flipped) - 40] = chr(ord($flipped[strlen($flipped) - 40]) ^ 1);
file_put_contents("$dir/flipped.patch", $flipped);
file_put_contents("$dir/cut.patch", substr($patch, 0, 40));
file_put_contents("$dir/not-a.patch", str_repeat('x', 100));

$cases = [
    'patch, trailer byte flipped' => fn() => quorva_patch("$dir/old", "$dir/out", "$dir/flipped.patch"),
    'patch, cut inside the body' => fn() => quorva_patch("$dir/old", "$dir/out", "$dir/cut.patch"),
    'patch, not a patch' => fn() => quorva_patch("$dir/old", "$dir/out", "$dir/not-a.patch"),
    'info, not a patch' => fn() => quorva_patch_info("$dir/not-a.patch"),
    'patch_string, cut inside the body' => fn() => quorva_patch_string($old, substr($patch, 0, 40)),
    'patch_string, cut in the header' => fn() => quorva_patch_string($old, substr($patch, 0, 10)),
    'patch, wrong old file' => fn() => quorva_patch("$dir/other", "$dir/out", "$dir/good.patch"),
    'patch_string, wrong old data' => fn() => quorva_patch_string(strrev($old), $patch),
    'diff, old file missing' => fn() => quorva_diff("$dir/missing", "$dir/new", "$dir/out.patch"),
    'diff, diff file in a missing folder' => fn() => quorva_diff("$dir/old", "$dir/new", "$dir/missing/out.patch"),
    'diff, the full device as diff file' => fn() => quorva_diff("$dir/old", "$dir/new", '/dev/full'),
    'patch, diff file missing' => fn() => quorva_patch("$dir/old", "$dir/out", "$dir/missing.patch"),
    'patch, old file missing' => fn() => quorva_patch("$dir/missing", "$dir/out", "$dir/good.patch"),
    'patch, new file in a missing folder' => fn() => quorva_patch("$dir/old", "$dir/missing/out", "$dir/good.patch"),
    'info, diff file missing' => fn() => quorva_patch_info("$dir/missing.patch"),
];
foreach ($cases as $name => $call) {
    try {
        $call();
        echo "$name: no exception\n";
    } catch (QuorvaException $e) {
        printf("%s: %s < %s, code %d: %s\n", $name, get_class($e), get_parent_class($e), $e->getCode(),
            str_replace($dir, 'DIR', $e->getMessage()));
    }
}
var_dump(file_exists("$dir/out"));
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
patch, trailer byte flipped: QuorvaDamagedPatchException < QuorvaException, code 0: The diff file is corrupted (invalid trailer information)
patch, cut inside the body: QuorvaDamagedPatchException < QuorvaException, code 0: Failed to apply diff data
patch, not a patch: QuorvaDamagedPatchException < QuorvaException, code 0: The diff file is corrupted (invalid header information)
info, not a patch: QuorvaDamagedPatchException < QuorvaException, code 0: The diff file is corrupted (invalid header information)
patch_string, cut inside the body: QuorvaDamagedPatchException < QuorvaException, code 0: Failed to apply diff data
patch_string, cut in the header: QuorvaDamagedPatchException < QuorvaException, code 0: The diff data is corrupted (missing header information)
patch, wrong old file: QuorvaMismatchException < QuorvaException, code 0: The old file "DIR/other" does not match the diff file
patch_string, wrong old data: QuorvaMismatchException < QuorvaException, code 0: The old data does not match the diff data
diff, old file missing: QuorvaFileException < QuorvaException, code 0: Failed to open the old file "DIR/missing"
diff, diff file in a missing folder: QuorvaFileException < QuorvaException, code 0: Cannot open the diff file "DIR/missing/out.patch" in write mode
diff, the full device as diff file: QuorvaFileException < QuorvaException, code 0: Failed to complete writing data to the diff file (bz2err=-6)
patch, diff file missing: QuorvaFileException < QuorvaException, code 0: Cannot open diff file "DIR/missing.patch" in read mode
patch, old file missing: QuorvaFileException < QuorvaException, code 0: Failed to stat the old file "DIR/missing"
patch, new file in a missing folder: QuorvaFileException < QuorvaException, code 0: Failed to create the new file "DIR/missing/out"
info, diff file missing: QuorvaFileException < QuorvaException, code 0: Cannot open diff file "DIR/missing.patch" in read mode
bool(false)
