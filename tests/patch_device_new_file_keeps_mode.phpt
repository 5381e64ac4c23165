--TEST--
quorva_patch: a terminal, a character device and a block device given as the new file are written in place and keep their own mode
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if (trim((string) shell_exec('id -u')) !== '0') die('skip needs root, to make device nodes and a loop device');
// A container may refuse both.
$probe = scratch_dir();
exec('mknod ' . escapeshellarg("$probe/null") . ' c 1 3 2>/dev/null', $unused, $status);
file_put_contents("$probe/image", str_repeat("\0", 4096));
$loop = $status === 0 ? trim((string) shell_exec('losetup -f --show ' . escapeshellarg("$probe/image") . ' 2>/dev/null')) : '';
if ($loop !== '') {
    exec('losetup -d ' . escapeshellarg($loop));
}
remove_scratch_dir();
if ($status !== 0) die('skip cannot make a device node here');
if ($loop === '') die('skip cannot set up a loop device here');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
umask(022);
// An old file whose mode none of the devices has.
file_put_contents("$dir/old", 'ABCDEFGH');
chmod("$dir/old", 0644);
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));

function mode_of(string $path): string
{
    clearstatcache();
    return sprintf('%o', fileperms($path) & 0777);
}

// A terminal, reached through /dev/stdout, in a child whose output is one.
file_put_contents("$dir/child.php", '<?php
function mode_of_stdout(): string { clearstatcache(); return sprintf("%o", fileperms("/dev/stdout") & 0777); }
$before = mode_of_stdout();
try { quorva_patch($argv[1], "/dev/stdout", $argv[2]); $result = "ok"; } catch (QuorvaException $e) { $result = $e->getMessage(); }
$after = mode_of_stdout();
fwrite(STDERR, $result . ", the terminal\'s mode " . ($after === $before ? "kept" : "changed from $before to $after"));');
$child = proc_open(child_php_argv("$dir/child.php", ["$dir/old", "$dir/case.patch"]), [1 => ['pty'], 2 => ['pipe', 'w']], $pipes);
echo '/dev/stdout, a terminal: ', stream_get_contents($pipes[2]), ', it shows ', fread($pipes[1], 100), "\n";
proc_close($child);

// Nodes of its own for the null device and for a loop device over a small image, so
// that a fault changes no mode outside the test.
exec('mknod -m 600 ' . escapeshellarg("$dir/null") . ' c 1 3');
echo 'a character device: ', outcome(fn() => quorva_patch("$dir/old", "$dir/null", "$dir/case.patch")),
    ', mode ', mode_of("$dir/null"), "\n";

file_put_contents("$dir/disk.img", str_repeat("\0", 1 << 16));
$loop = trim((string) shell_exec('losetup -f --show ' . escapeshellarg("$dir/disk.img")));
file_put_contents("$dir/loop", $loop);
[$major, $minor] = explode(' ', trim(shell_exec('stat -c "%t %T" ' . escapeshellarg($loop))));
exec(sprintf('mknod -m 660 %s b %d %d', escapeshellarg("$dir/disk"), hexdec($major), hexdec($minor)));
echo 'a block device: ', outcome(fn() => quorva_patch("$dir/old", "$dir/disk", "$dir/case.patch")),
    ', mode ', mode_of("$dir/disk");
exec('losetup -d ' . escapeshellarg($loop));
unlink("$dir/loop");
echo ', the disk holds ', var_export(rtrim(file_get_contents("$dir/disk.img"), "\0"), true), " and zero bytes\n";
echo 'left beside them: ', count(glob("$dir/.*quorva*")), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
// Only a run that stopped halfway leaves its loop device.
if (is_file(scratch_dir() . '/loop')) {
    exec('losetup -d ' . escapeshellarg(file_get_contents(scratch_dir() . '/loop')) . ' 2>/dev/null');
}
remove_scratch_dir();
?>
--EXPECT--
/dev/stdout, a terminal: ok, the terminal's mode kept, it shows BCDxyz
a character device: ok, mode 600
a block device: ok, mode 660, the disk holds 'BCDxyz' and zero bytes
left beside them: 0
