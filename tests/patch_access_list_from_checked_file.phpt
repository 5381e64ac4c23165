--TEST--
quorva_patch and quorva_diff give a replacement the access list of the file they checked, not that of a file swapped in at the name meanwhile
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
$probe = tempnam(sys_get_temp_dir(), 'quorva-acl-');
exec('setfacl -m u:65533:rw ' . escapeshellarg($probe) . ' 2>/dev/null', $output, $acl_status);
unlink($probe);
if ($acl_status !== 0) die('skip needs setfacl and a file system with access control lists');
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

function entries(string $path): string
{
    preg_match_all('/^user:[^:]+:\S+/m', (string) shell_exec('getfacl -nc ' . escapeshellarg($path) . ' 2>/dev/null'), $found);
    return implode(' ', $found[0]) ?: 'none';
}

$calls = [
    'patch' => ['quorva_patch', "$dir/old", "$dir/target", "$dir/case.patch"],
    'diff' => ['quorva_diff', "$dir/old", "$dir/new", "$dir/target"],
];
foreach ($calls as $name => $call) {
    // The file checked has no named entry; the one swapped in grants uid 65533 access.
    @unlink("$dir/target");
    file_put_contents("$dir/target", 'checked');
    file_put_contents("$dir/swapped", 'swapped in');
    exec('setfacl -m u:65533:rw ' . escapeshellarg("$dir/swapped"));
    // The attributes are read only after a pause, once the new file beside the name exists.
    $command = injecting('listxattr,llistxattr:delay_enter=500000') . child_php("$dir/child.php", $call);
    $child = proc_open($command, [1 => ['pipe', 'w'], 2 => ['redirect', 1]], $pipes);
    for ($tries = 0; $tries < 1000 && !writing_beside("$dir/target", proc_get_status($child)['pid']); $tries++) {
        usleep(5000);
    }
    rename("$dir/swapped", "$dir/target");
    $result = str_replace($dir, '<dir>', trim(stream_get_contents($pipes[1])));
    proc_close($child);
    echo "$name: $result; the name holds ", what_it_holds("$dir/target", 'BCDxyz'), ', named entries: ',
        entries("$dir/target"), "\n";
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
patch: ok; the name holds the new file, named entries: none
diff: ok; the name holds a patch, named entries: none
