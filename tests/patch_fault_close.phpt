--TEST--
quorva_patch and quorva_diff: a close that reports an error fails the call, for a file written in place and for a replacement, which leaves the name as it was
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if ($why = strace_unavailable()) die("skip $why");
if (PHP_OS_FAMILY !== 'Linux') die('skip needs a preloaded close shim and /proc/self/fd');
if (!shell_exec('command -v cc')) die('skip needs a C compiler for the close shim');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = realpath(scratch_dir());
$shim = "$dir/close_fault_shim.so";
shell_exec('cc -shared -fPIC -O1 -o ' . escapeshellarg($shim) . ' ' . escapeshellarg(__DIR__ . '/close_fault_shim.c') . ' -ldl 2>&1');
file_put_contents("$dir/old", 'ABCDEFGH');
file_put_contents("$dir/new", 'ABCxyzGH');
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
file_put_contents("$dir/child.php", '<?php try { $argv[1]($argv[2], $argv[3], $argv[4]); echo "ok"; }
    catch (QuorvaException $e) { echo $e->getMessage(); }');

// A network file system reports a failed write only at the close. A file with a
// second hard link is written in place, and its closes fail in the kernel; any
// other is written beside its name (an unnamed file in its directory where the file
// system has them), where the preloaded shim fails the close named.
// PHP loads a module with its own libraries bound first, past a preloaded shim, so
// the module is preloaded too, behind the shim. Each case: the function and its
// three paths, and how the close fails.
$in_place = injecting('close:error=EIO', "$dir/target");
$replaced = fn($call) => sprintf('LD_PRELOAD=%s QUORVA_FAULT_PATTERN=%s QUORVA_FAULT_CALL=%s ',
    escapeshellarg(trim("$shim " . loaded_module_path())), escapeshellarg("$dir/#*|$dir/.target.quorva-*/target"), $call);
$cases = [
    'patch, the new file in place' => ['quorva_patch', "$dir/old", "$dir/target", "$dir/case.patch", $in_place],
    'diff, the diff file in place' => ['quorva_diff', "$dir/old", "$dir/new", "$dir/target", $in_place],
    'patch, the new file replaced' => ['quorva_patch', "$dir/old", "$dir/target", "$dir/case.patch", $replaced('close')],
    'diff, the diff file replaced, its descriptor' => ['quorva_diff', "$dir/old", "$dir/new", "$dir/target", $replaced('close')],
    'diff, the diff file replaced, its stdio handle' => ['quorva_diff', "$dir/old", "$dir/new", "$dir/target", $replaced('fclose')],
];
foreach ($cases as $name => [$function, $first, $second, $third, $fault]) {
    @unlink("$dir/target");
    @unlink("$dir/other-name");
    file_put_contents("$dir/target", 'precious');
    if ($fault === $in_place) {
        link("$dir/target", "$dir/other-name");
    }
    $command = $fault . child_php("$dir/child.php", [$function, $first, $second, $third]);
    echo "$name: ", str_replace($dir, '<dir>', child_output($command));
    clearstatcache();
    echo $fault === $in_place ? '' : ('; the target ' . (file_get_contents("$dir/target") === 'precious' ? 'is as it was' : 'CHANGED')
        . ', left beside it: ' . count(leftovers("$dir/target"))), "\n";
    echo '  without the fault: ', outcome(fn() => $function($first, $second, $third)), "\n";
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
patch, the new file in place: Failed to write to the new file "<dir>/target"
  without the fault: ok
diff, the diff file in place: Failed to complete writing data to the diff file (bz2err=-6)
  without the fault: ok
patch, the new file replaced: Failed to write to the new file "<dir>/target"; the target is as it was, left beside it: 0
  without the fault: ok
diff, the diff file replaced, its descriptor: Failed to complete writing data to the diff file (bz2err=-6); the target is as it was, left beside it: 0
  without the fault: ok
diff, the diff file replaced, its stdio handle: Failed to complete writing data to the diff file (bz2err=-6); the target is as it was, left beside it: 0
  without the fault: ok
