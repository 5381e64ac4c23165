--TEST--
quorva_diff: a disk that fills up while the patch is written leaves the diff file as it was, even when it is the old file or one written in place
--EXTENSIONS--
quorva
--SKIPIF--
<?php
if (getenv('USE_ZEND_ALLOC') === '0') die('skip too slow under valgrind');
$probe = sys_get_temp_dir() . '/quorva-mount-probe-' . getmypid();
@mkdir($probe);
exec('mount -t tmpfs -o size=1m quorva-probe ' . escapeshellarg($probe) . ' 2>/dev/null', $output, $status);
if ($status === 0) {
    exec('umount ' . escapeshellarg($probe));
}
@rmdir($probe);
if ($status !== 0) die('skip needs to mount a tmpfs (root)');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
// A disk too small for the patch, holding the old file, which is also the diff
// file: the failure leaves it whole and nothing beside it.
$disk = "$dir/disk";
mkdir($disk);
exec('mount -t tmpfs -o size=1m quorva-test ' . escapeshellarg($disk));
$old = noise(300 << 10, 1);
file_put_contents("$disk/old", $old);
file_put_contents("$dir/new", noise(2 << 20, 2));
clearstatcache();
$free = disk_free_space($disk);
echo 'full disk, diff file = old file: ', outcome(fn() => quorva_diff("$disk/old", "$dir/new", "$disk/old")), "\n";
clearstatcache();
echo '  the old file ', file_get_contents("$disk/old") === $old ? 'is whole' : 'is damaged', ', left beside it: ',
    count(leftovers("$disk/old")), ', space given back: ', var_export(disk_free_space($disk) === $free, true), "\n";
// A diff file with a second name, which is written in place: it is written only once
// the whole patch stands beside it, so the failure leaves it whole as well.
file_put_contents("$disk/linked", $old);
link("$disk/linked", "$disk/second-name");
clearstatcache();
$free = disk_free_space($disk);
echo 'full disk, a diff file with two names: ', outcome(fn() => quorva_diff("$disk/old", "$dir/new", "$disk/linked")), "\n";
clearstatcache();
echo '  it ', file_get_contents("$disk/second-name") === $old ? 'is whole' : 'is damaged', ', left beside it: ',
    count(leftovers("$disk/linked")), ', space given back: ', var_export(disk_free_space($disk) === $free, true), "\n";
exec('umount ' . escapeshellarg($disk));
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
exec('umount ' . escapeshellarg(scratch_dir() . '/disk') . ' 2>/dev/null');
remove_scratch_dir();
?>
--EXPECT--
full disk, diff file = old file: Failed to create diff data
  the old file is whole, left beside it: 0, space given back: true
full disk, a diff file with two names: Failed to create diff data
  it is whole, left beside it: 0, space given back: true
