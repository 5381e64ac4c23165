--TEST--
quorva_patch and quorva_diff as root never write through another user's link in a sticky shared directory, however fast the name flips between a file and that link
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
if (trim((string) shell_exec('id -u')) !== '0') die('skip needs root, whom the rule binds as well');
if (!is_writable('/proc/sys/fs/protected_regular') || !is_writable('/proc/sys/fs/protected_symlinks')) {
    die('skip needs to set fs.protected_regular and fs.protected_symlinks');
}
$as_other = 'setpriv --reuid=65533 --regid=65533 --clear-groups ';
if (trim((string) shell_exec($as_other . child_php('-r') . ' ' . escapeshellarg('echo "yes";') . ' 2>&1')) !== 'yes') {
    die('skip cannot run PHP as another user');
}
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
chmod($dir, 0755);
umask(022);
$attacker = 65533;
$shared = "$dir/shared";
mkdir($shared);
chmod($shared, 01777);
file_put_contents("$dir/root-file", "root's");
chmod("$dir/root-file", 0600);
file_put_contents("$dir/old", 'ABCDEFGH');
file_put_contents("$dir/new", 'BCDxyz');
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
// The other user turns the name into a link to root's file and back into a file of
// their own, one with a second name every other time, as fast as it can.
file_put_contents("$dir/flipper.php", '<?php
[, $shared, $link_to] = $argv;
for ($i = 0; !file_exists("$shared/stop"); $i++) {
    @symlink($link_to, "$shared/link");
    @rename("$shared/link", "$shared/name");
    @unlink("$shared/second");
    @file_put_contents("$shared/file", "theirs");
    if ($i % 2) {
        @link("$shared/file", "$shared/second");
    }
    @rename("$shared/file", "$shared/name");
}');
chmod("$dir/flipper.php", 0644);
// Settings of the whole system: other runs wait for this one, which puts them back
// as it found them. The other user's file is root's to write (fs.protected_regular
// 0), their link is not root's to follow (fs.protected_symlinks 1).
$settings = ['protected_regular' => "0\n", 'protected_symlinks' => "1\n"];
$lock = fopen(sys_get_temp_dir() . '/quorva-protected-regular.lock', 'c');
flock($lock, LOCK_EX);
foreach ($settings as $name => $level) {
    file_put_contents("$dir/$name-before", file_get_contents("/proc/sys/fs/$name"));
    file_put_contents("/proc/sys/fs/$name", $level);
}

// Root's calls, in a child whose every look at a file's status takes a little longer,
// which widens any gap between a check and the write it allows.
file_put_contents("$dir/calls.php", '<?php
[, $dir, $shared] = $argv;
for ($call = 0; $call < 100 && file_get_contents("$dir/root-file") === "root\'s"; $call++) {
    try {
        $call % 2 ? quorva_patch("$dir/old", "$shared/name", "$dir/case.patch") : quorva_diff("$dir/old", "$dir/new", "$shared/name");
    } catch (QuorvaException $e) {
    }
}
echo $call;');
$flipper = proc_open("setpriv --reuid=$attacker --regid=$attacker --clear-groups "
    . child_php("$dir/flipper.php", [$shared, "$dir/root-file"]), [], $pipes);
$calls = shell_exec(injecting('lstat,newfstatat,statx,stat:delay_exit=200') . child_php("$dir/calls.php", [$dir, $shared]) . ' 2>&1');
touch("$shared/stop");
proc_close($flipper);
foreach ($settings as $name => $level) {
    file_put_contents("/proc/sys/fs/$name", file_get_contents("$dir/$name-before"));
    unlink("$dir/$name-before");
}
flock($lock, LOCK_UN);
echo "calls made: $calls\n";
echo "root's file ", file_get_contents("$dir/root-file") === "root's" ? 'is as it was' : 'was written', "\n";
echo "left beside the name: ", count(leftovers("$shared/name")), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
// Only a run that stopped halfway leaves a setting changed, and its level.
foreach (['protected_regular', 'protected_symlinks'] as $name) {
    if (is_file(scratch_dir() . "/$name-before")) {
        $lock = fopen(sys_get_temp_dir() . '/quorva-protected-regular.lock', 'c');
        flock($lock, LOCK_EX);
        @file_put_contents("/proc/sys/fs/$name", file_get_contents(scratch_dir() . "/$name-before"));
    }
}
@touch(scratch_dir() . '/shared/stop');
remove_scratch_dir();
?>
--EXPECT--
calls made: 100
root's file is as it was
left beside the name: 0
