--TEST--
quorva_patch and quorva_diff: where the rename cannot replace the name and the name meanwhile leads elsewhere, nothing is written in place through it
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if ($why = strace_unavailable()) die("skip $why");
if (!function_exists('proc_open')) die('skip needs proc_open');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
umask(022);
file_put_contents("$dir/old", 'ABCDEFGH');
file_put_contents("$dir/new", 'BCDxyz');
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
file_put_contents("$dir/child.php", '<?php try { $argv[1]($argv[2], $argv[3], $argv[4]); echo "ok"; }
    catch (QuorvaException $e) { echo $e->getMessage(); }');

// The name is swapped while the call waits at its rename, which then fails as over
// a mount point; the fallback must not write what the name now leads to.
$swaps = [
    'a link to another file' => fn() => symlink("$dir/elsewhere", "$dir/target.swap"),
    'another file' => fn() => file_put_contents("$dir/target.swap", 'swapped in'),
];
$calls = [
    'patch' => ['quorva_patch', "$dir/old", "$dir/target", "$dir/case.patch"],
    'diff' => ['quorva_diff', "$dir/old", "$dir/new", "$dir/target"],
];
foreach ($swaps as $swap_name => $swap) {
    foreach ($calls as $name => $call) {
        file_put_contents("$dir/target", 'precious');
        file_put_contents("$dir/elsewhere", 'elsewhere');
        $command = injecting('rename,renameat,renameat2:error=EXDEV:delay_enter=500000') . child_php("$dir/child.php", $call);
        $child = proc_open($command, [1 => ['pipe', 'w'], 2 => ['redirect', 1]], $pipes);
        for ($tries = 0; $tries < 1000 && !leftovers("$dir/target"); $tries++) {
            usleep(10000);
        }
        $swap();
        rename("$dir/target.swap", "$dir/target");
        $result = str_replace($dir, '<dir>', trim(stream_get_contents($pipes[1])));
        proc_close($child);
        clearstatcache();
        echo "$name, the name swapped for $swap_name: $result\n  the name holds ", what_it_holds("$dir/target", 'BCDxyz'),
            ', the other file ', what_it_holds("$dir/elsewhere", 'BCDxyz'), ', left beside it: ',
            count(leftovers("$dir/target")), "\n";
        @unlink("$dir/target");
    }
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
patch, the name swapped for a link to another file: Failed to create the new file "<dir>/target"
  the name holds 'elsewhere', the other file 'elsewhere', left beside it: 0
diff, the name swapped for a link to another file: Cannot open the diff file "<dir>/target" in write mode
  the name holds 'elsewhere', the other file 'elsewhere', left beside it: 0
patch, the name swapped for another file: Failed to create the new file "<dir>/target"
  the name holds 'swapped in', the other file 'elsewhere', left beside it: 0
diff, the name swapped for another file: Cannot open the diff file "<dir>/target" in write mode
  the name holds 'swapped in', the other file 'elsewhere', left beside it: 0
