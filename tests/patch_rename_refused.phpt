--TEST--
quorva_patch and quorva_diff: where the rename cannot replace the name (another file system, a mount point, a file nobody may remove) the file is written in place; any other rename error fails and leaves it as it was
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if ($why = strace_unavailable()) die("skip $why");
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
umask(022);
file_put_contents("$dir/old", 'ABCDEFGH');
chmod("$dir/old", 0640);
file_put_contents("$dir/new", 'BCDxyz');
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
file_put_contents("$dir/child.php", '<?php try { $argv[1]($argv[2], $argv[3], $argv[4]); echo "ok"; }
    catch (QuorvaException $e) { echo $e->getMessage(); }');

// Each call: the function and its three paths, the file written being "target".
$calls = [
    'patch' => ['quorva_patch', "$dir/old", "$dir/target", "$dir/case.patch"],
    'diff' => ['quorva_diff', "$dir/old", "$dir/new", "$dir/target"],
];
foreach (['EXDEV', 'EBUSY', 'EPERM', 'EIO'] as $error) {
    foreach ($calls as $name => [$function, $first, $second, $third]) {
        file_put_contents("$dir/target", 'precious');
        chmod("$dir/target", 0600);
        clearstatcache();
        $inode = fileinode("$dir/target");
        $command = injecting("rename,renameat,renameat2:error=$error") . child_php("$dir/child.php", [$function, $first, $second, $third]);
        $result = str_replace($dir, '<dir>', child_output($command));
        clearstatcache();
        $bytes = file_get_contents("$dir/target");
        $what = $bytes === 'BCDxyz' ? 'the new file' : (str_starts_with($bytes, PATCH_MAGIC) ? 'a patch' : var_export($bytes, true));
        printf("%s, %s: %s; the target holds %s, mode %o, %s, left beside it: %d\n", $error, $name, $result, $what,
            fileperms("$dir/target") & 0777, fileinode("$dir/target") === $inode ? 'same file' : 'replaced',
            count(leftovers("$dir/target")));
        if ($what === 'a patch') {
            echo '  it applies: ', outcome(fn() => quorva_patch("$dir/old", "$dir/result", "$dir/target")),
                file_get_contents("$dir/result") === 'BCDxyz' ? ', the new file' : ', WRONG RESULT', "\n";
        }
    }
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
EXDEV, patch: ok; the target holds the new file, mode 640, same file, left beside it: 0
EXDEV, diff: ok; the target holds a patch, mode 600, same file, left beside it: 0
  it applies: ok, the new file
EBUSY, patch: ok; the target holds the new file, mode 640, same file, left beside it: 0
EBUSY, diff: ok; the target holds a patch, mode 600, same file, left beside it: 0
  it applies: ok, the new file
EPERM, patch: ok; the target holds the new file, mode 640, same file, left beside it: 0
EPERM, diff: ok; the target holds a patch, mode 600, same file, left beside it: 0
  it applies: ok, the new file
EIO, patch: Failed to write to the new file "<dir>/target"; the target holds 'precious', mode 600, same file, left beside it: 0
EIO, diff: Failed to complete writing data to the diff file (bz2err=-6); the target holds 'precious', mode 600, same file, left beside it: 0
