--TEST--
quorva_patch: the memory limit reached while reading the old file or allocating the new data ends the request and changes no file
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
file_put_contents("$dir/child.php", '<?php quorva_patch($argv[1], $argv[2], $argv[3]); echo "not reached";');
file_put_contents("$dir/small.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
file_put_contents("$dir/huge.patch", patch_file(64 << 20, record('', 'x', 0)));
$large = str_repeat("\xAB", 24 << 20);

// Each case: the old file's bytes, the patch, and whether the new file is the old one.
$cases = [
    'reading the old file' => [$large, 'small.patch', false],
    'allocating the new data' => ['ABCDEFGH', 'huge.patch', false],
    'allocating the new data, in place' => ['ABCDEFGH', 'huge.patch', true],
];
foreach ($cases as $name => [$old, $patch, $in_place]) {
    file_put_contents("$dir/old", $old);
    chmod("$dir/old", 0640);
    file_put_contents("$dir/new", 'precious');
    $new = $in_place ? "$dir/old" : "$dir/new";
    echo "$name: ", child_output(child_php("$dir/child.php", ["$dir/old", $new, "$dir/$patch"], ['memory_limit' => '16M'])), "\n";
    clearstatcache();
    printf("  old file kept: %s, mode %o; new file: %s; files in the directory: %d\n",
        var_export(file_get_contents("$dir/old") === $old, true), fileperms("$dir/old") & 0777,
        var_export(file_get_contents("$dir/new"), true), count(scandir($dir)) - 2);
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
allocating the new data: Fatal error: Allowed memory size exhausted
  old file kept: true, mode 640; new file: 'precious'; files in the directory: 5
allocating the new data, in place: Fatal error: Allowed memory size exhausted
  old file kept: true, mode 640; new file: 'precious'; files in the directory: 5
