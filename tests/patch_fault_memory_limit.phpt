--TEST--
quorva_patch: the memory limit reached while reading the old file or allocating the new data ends the request and changes no file; a new file replaced whole takes only a window of the data
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
umask(022);
file_put_contents("$dir/child.php", '<?php try { quorva_patch($argv[1], $argv[2], $argv[3]); echo "not reached"; }'
    . ' catch (QuorvaException $e) { echo get_class($e), ": ", $e->getMessage(); }');
file_put_contents("$dir/small.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
file_put_contents("$dir/huge.patch", patch_file(64 << 20, record('', 'x', 0)));
$large = str_repeat("\xAB", 24 << 20);

// Each case: the old file's bytes, the patch, whether the new file is the old one,
// and whether it has a second name (so that it is written in place, from data
// built whole in memory first).
$cases = [
    'reading the old file' => [$large, 'small.patch', false, false],
    'streaming the new data' => ['ABCDEFGH', 'huge.patch', false, false],
    'streaming the new data, in place' => ['ABCDEFGH', 'huge.patch', true, false],
    'allocating the new data of a linked file' => ['ABCDEFGH', 'huge.patch', false, true],
];
foreach ($cases as $name => [$old, $patch, $in_place, $linked]) {
    file_put_contents("$dir/old", $old);
    chmod("$dir/old", 0640);
    file_put_contents("$dir/new", 'precious');
    if ($linked) {
        link("$dir/new", "$dir/link");
    }
    $new = $in_place ? "$dir/old" : "$dir/new";
    echo "$name: ", child_output(child_php("$dir/child.php", ["$dir/old", $new, "$dir/$patch"], ['memory_limit' => '16M'])), "\n";
    clearstatcache();
    printf("  old file kept: %s, mode %o; new file: %s; files in the directory: %d\n",
        var_export(file_get_contents("$dir/old") === $old, true), fileperms("$dir/old") & 0777,
        var_export(file_get_contents("$dir/new"), true), count(scandir($dir)) - 2);
    if ($linked) {
        unlink("$dir/link");
    }
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
reading the old file: Fatal error: Allowed memory size exhausted
  old file kept: true, mode 640; new file: 'precious'; files in the directory: 5
streaming the new data: QuorvaDamagedPatchException: Failed to apply diff data
  old file kept: true, mode 640; new file: 'precious'; files in the directory: 5
streaming the new data, in place: QuorvaDamagedPatchException: Failed to apply diff data
  old file kept: true, mode 640; new file: 'precious'; files in the directory: 5
allocating the new data of a linked file: Fatal error: Allowed memory size exhausted
  old file kept: true, mode 640; new file: 'precious'; files in the directory: 6
