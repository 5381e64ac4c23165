--TEST--
quorva_patch and quorva_diff: a close that reports an error fails the call for a file written in place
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
file_put_contents("$dir/old", 'ABCDEFGH');
file_put_contents("$dir/new", 'ABCxyzGH');
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
file_put_contents("$dir/child.php", '<?php try { $argv[1]($argv[2], $argv[3], $argv[4]); echo "ok"; }
    catch (QuorvaException $e) { echo $e->getMessage(); }');

// The file written has a second hard link, so it is written in place, where a
// network file system reports a failed write only at the close. Each case: the
// function and its three paths.
$cases = [
    'patch, the new file' => ['quorva_patch', "$dir/old", "$dir/target", "$dir/case.patch"],
    'diff, the diff file' => ['quorva_diff', "$dir/old", "$dir/new", "$dir/target"],
];
foreach ($cases as $name => [$function, $first, $second, $third]) {
    @unlink("$dir/target");
    @unlink("$dir/other-name");
    file_put_contents("$dir/target", 'precious');
    link("$dir/target", "$dir/other-name");
    $command = injecting('close:error=EIO', "$dir/target") . child_php("$dir/child.php", [$function, $first, $second, $third]);
    echo "$name: ", str_replace($dir, '<dir>', child_output($command)), "\n";
    echo '  without the fault: ', outcome(fn() => $function($first, $second, $third)), "\n";
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
patch, the new file: Failed to write to the new file "<dir>/target"
  without the fault: ok
diff, the diff file: Failed to complete writing data to the diff file (bz2err=-6)
  without the fault: ok
