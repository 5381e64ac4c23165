--TEST--
quorva_patch and quorva_diff: where the system refuses a file its mode (an I/O error, a file system without modes), the call fails and leaves the name as it was, never with wider bits; a file already as narrow as asked is written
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
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
file_put_contents("$dir/child.php", '<?php try { $argv[1]($argv[2], $argv[3], $argv[4]); echo "ok"; }
    catch (QuorvaException $e) { echo $e->getMessage(); }');

// Each case: the call (patch: old, new, patch; diff: old, new, diff file), the
// target's mode before (null: absent), a second hard link to it (which has it
// written in place), the old file's mode, and the error every change of mode meets.
$cases = [
    'patch over itself, 640, EIO' => ['patch', 0640, false, null, 'EIO'],
    'patch over itself, 640, EPERM' => ['patch', 0640, false, null, 'EPERM'],
    'patch over itself, 4755, EPERM' => ['patch', 04755, false, null, 'EPERM'],
    'patch over itself, 600, EIO' => ['patch', 0600, false, null, 'EIO'],
    'patch of a 600 file to a new name, EIO' => ['patch', null, false, 0600, 'EIO'],
    'patch of a 600 file to a new name, 644, EIO' => ['patch', 0644, false, 0600, 'EIO'],
    'patch of a 600 file in place, 644 with two links, EIO' => ['patch', 0644, true, 0600, 'EIO'],
    'diff file 644 rewritten, EIO' => ['diff', 0644, false, 0600, 'EIO'],
    'diff file 600 rewritten, EPERM' => ['diff', 0600, false, 0600, 'EPERM'],
    'diff file created for a 640 new file, EIO' => ['diff', null, false, 0640, 'EIO'],
];
foreach ($cases as $name => [$function, $target_mode, $linked, $old_mode, $error]) {
    foreach (['old', 'target', 'second'] as $file) {
        @unlink("$dir/$file");
    }
    $old = $old_mode === null ? "$dir/target" : "$dir/old";
    file_put_contents($old, 'ABCDEFGH');
    chmod($old, $old_mode ?? $target_mode);
    file_put_contents("$dir/new", 'BCDxyz');
    chmod("$dir/new", $old_mode ?? 0644);
    if ($target_mode !== null && $old !== "$dir/target") {
        file_put_contents("$dir/target", 'precious');
        chmod("$dir/target", $target_mode);
    }
    if ($linked) {
        link("$dir/target", "$dir/second");
    }
    clearstatcache();
    $before = file_exists("$dir/target") ? file_get_contents("$dir/target") . sprintf(', mode %o', fileperms("$dir/target") & 07777) : 'absent';
    $args = $function === 'patch' ? ['quorva_patch', $old, "$dir/target", "$dir/case.patch"]
        : ['quorva_diff', $old, "$dir/new", "$dir/target"];
    $result = child_output(injecting("fchmod,fchmodat:error=$error") . child_php("$dir/child.php", $args));
    clearstatcache();
    $after = file_exists("$dir/target") ? file_get_contents("$dir/target") . sprintf(', mode %o', fileperms("$dir/target") & 07777) : 'absent';
    echo "$name: ", str_replace($dir, '<dir>', $result), "\n  the target ",
        $after === $before ? 'is as it was' : 'holds ' . (str_starts_with($after, PATCH_MAGIC) ? 'a patch' . substr($after, strpos($after, ', mode')) : $after),
        ', left beside it: ', count(leftovers("$dir/target")), "\n";
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
patch over itself, 640, EIO: Failed to write to the new file "<dir>/target"
  the target is as it was, left beside it: 0
patch over itself, 640, EPERM: Failed to write to the new file "<dir>/target"
  the target is as it was, left beside it: 0
patch over itself, 4755, EPERM: Failed to write to the new file "<dir>/target"
  the target is as it was, left beside it: 0
patch over itself, 600, EIO: ok
  the target holds BCDxyz, mode 600, left beside it: 0
patch of a 600 file to a new name, EIO: ok
  the target holds BCDxyz, mode 600, left beside it: 0
patch of a 600 file to a new name, 644, EIO: ok
  the target holds BCDxyz, mode 600, left beside it: 0
patch of a 600 file in place, 644 with two links, EIO: Failed to write to the new file "<dir>/target"
  the target is as it was, left beside it: 0
diff file 644 rewritten, EIO: Failed to complete writing data to the diff file (bz2err=-6)
  the target is as it was, left beside it: 0
diff file 600 rewritten, EPERM: ok
  the target holds a patch, mode 600, left beside it: 0
diff file created for a 640 new file, EIO: Failed to complete writing data to the diff file (bz2err=-6)
  the target is as it was, left beside it: 0