--TEST--
quorva_patch and quorva_diff of another user in a sticky shared directory refuse a name that a link took while the data were written, and write the victim's other file through no link
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if (!function_exists('proc_open')) die('skip needs proc_open');
if (trim((string) shell_exec('id -u')) !== '0') die('skip needs root, to run the calls as one user and plant links as another');
if ($why = strace_unavailable()) die("skip $why");
if (!is_writable('/proc/sys/fs/protected_regular')) die('skip needs to set fs.protected_regular');
$as_victim = 'setpriv --reuid=65534 --regid=65534 --clear-groups ';
if (trim((string) shell_exec($as_victim . child_php('-r', module: module_for_anyone()) . ' ' . escapeshellarg('echo extension_loaded("quorva") ? "yes" : "no";') . ' 2>&1')) !== 'yes') {
    die('skip cannot run PHP with the module as another user');
}
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
chmod($dir, 0755);
umask(022);
// The victim (uid 65534) writes into a shared directory as /tmp is one; the attacker
// (uid 65533) may add names there but not replace the victim's.
[$victim, $attacker] = [65534, 65533];
$shared = "$dir/shared";
mkdir($shared);
chmod($shared, 01777);
$home = "$dir/home";
mkdir($home, 0700);
chown($home, $victim);
foreach (['old' => 'ABCDEFGH', 'new' => 'BCDxyz', 'case.patch' => patch_file(6, record("\x01\x01\x01", 'xyz', 0))] as $name => $bytes) {
    file_put_contents("$dir/$name", $bytes);
    chmod("$dir/$name", 0644);
}
file_put_contents("$dir/child.php", '<?php try { $argv[1]($argv[2], $argv[3], $argv[4]); echo "ok"; }
    catch (QuorvaException $e) { echo $e->getMessage(); }');
chmod("$dir/child.php", 0644);
// Runs the victim's call; with $plant, its rename is held back for a while and
// $plant runs once the data are being written beside the name.
function victim_call(array $call, ?callable $plant = null): string
{
    global $dir, $victim;
    $command = ($plant ? injecting('rename,renameat,renameat2:delay_enter=500000') : '')
        . "setpriv --reuid=$victim --regid=$victim --clear-groups "
        . child_php("$dir/child.php", $call, module: module_for_anyone());
    $child = proc_open($command, [1 => ['pipe', 'w'], 2 => ['redirect', 1]], $pipes);
    if ($plant) {
        $target = $call[0] === 'quorva_patch' ? $call[2] : $call[3];
        for ($tries = 0; $tries < 1000 && !writing_beside($target, proc_get_status($child)['pid']); $tries++) {
            usleep(10000);
        }
        $plant();
    }
    $output = stream_get_contents($pipes[1]);
    proc_close($child);
    return str_replace($dir, '<dir>', trim($output));
}

$calls = [
    'patch' => fn(string $target) => ['quorva_patch', "$dir/old", $target, "$dir/case.patch"],
    'diff' => fn(string $target) => ['quorva_diff', "$dir/old", "$dir/new", $target],
];
foreach ($calls as $name => $call) {
    // A name that was free: the attacker puts a link there, to a file of the victim's.
    file_put_contents("$home/precious", 'precious');
    chown("$home/precious", $victim);
    @unlink("$shared/target");
    $result = victim_call($call("$shared/target"), function () use ($shared, $home, $attacker) {
        symlink("$home/precious", "$shared/target");
        exec('chown -h ' . $attacker . ' ' . escapeshellarg("$shared/target"));
    });
    clearstatcache();
    echo "$name, a link planted at a free name: $result\n", '  the victim\'s other file holds ',
        what_it_holds("$home/precious", 'BCDxyz'), '; the name is ',
        is_link("$shared/target") ? 'still the link' : 'no longer the link', '; left beside it: ',
        count(leftovers("$shared/target")), "\n";

    // The attacker's own file, which the victim may write, and which nobody swaps:
    // its owner cannot be given to a replacement, so it is written in place, as the
    // file the victim's call checked. The shared directory's fs.protected_regular
    // rule at 0 lets the victim write it; the setting is the whole system's, and
    // other runs wait for this one, which puts it back as it found it.
    $setting = '/proc/sys/fs/protected_regular';
    $lock = fopen(sys_get_temp_dir() . '/quorva-protected-regular.lock', 'c');
    flock($lock, LOCK_EX);
    file_put_contents("$dir/level-before", file_get_contents($setting));
    file_put_contents($setting, "0\n");
    @unlink("$shared/target");
    file_put_contents("$shared/target", 'theirs');
    chmod("$shared/target", 0666);
    chown("$shared/target", $attacker);
    $inode = fileinode("$shared/target");
    $result = victim_call($call("$shared/target"));
    file_put_contents($setting, file_get_contents("$dir/level-before"));
    unlink("$dir/level-before");
    flock($lock, LOCK_UN);
    clearstatcache();
    echo "$name, the other user's file, left alone: $result\n", '  it holds ', what_it_holds("$shared/target", 'BCDxyz'),
        ', ', fileinode("$shared/target") === $inode ? 'the same file' : 'another file', '; left beside it: ',
        count(leftovers("$shared/target")), "\n";
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
// Only a run that stopped halfway leaves the setting changed, and its level.
if (is_file(scratch_dir() . '/level-before')) {
    $lock = fopen(sys_get_temp_dir() . '/quorva-protected-regular.lock', 'c');
    flock($lock, LOCK_EX);
    @file_put_contents('/proc/sys/fs/protected_regular', file_get_contents(scratch_dir() . '/level-before'));
}
remove_scratch_dir();
?>
--EXPECT--
patch, a link planted at a free name: Failed to create the new file "<dir>/shared/target"
  the victim's other file holds 'precious'; the name is still the link; left beside it: 0
patch, the other user's file, left alone: ok
  it holds the new file, the same file; left beside it: 0
diff, a link planted at a free name: Cannot open the diff file "<dir>/shared/target" in write mode
  the victim's other file holds 'precious'; the name is still the link; left beside it: 0
diff, the other user's file, left alone: ok
  it holds a patch, the same file; left beside it: 0
