--TEST--
quorva_patch: a disk that fills up halfway through the new file leaves every name as it was and gives the space back
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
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
umask(022);
$disk = "$dir/disk";
mkdir($disk);
// 4 MiB: room for the 1.5 MiB old file and half of the 3 MiB new one.
exec('mount -t tmpfs -o size=4m quorva-test ' . escapeshellarg($disk), $output, $status);
$old = noise(1536 << 10, 1);
$new = $old . noise(1536 << 10, 2);
file_put_contents("$dir/case.patch", appending_patch($old, substr($new, strlen($old))));

function state(string $path, string $old, string $new): string
{
    clearstatcache();
    if (!file_exists($path)) {
        return 'absent';
    }
    $bytes = file_get_contents($path);
    $what = match (true) {
        $bytes === $old => 'the complete old file',
        $bytes === 'precious' => "'precious'",
        strlen($bytes) < strlen($new) && str_starts_with($new, $bytes) => 'a part of the new file',
        default => strlen($bytes) . ' other bytes',
    };
    return sprintf('%s, mode %o', $what, fileperms($path) & 0777);
}

// Each case: the old and new file's names on the small disk, and the new file's
// content beforehand (null: absent). A file with several names cannot be replaced
// without parting them, so it is written in place, where a full disk leaves a part
// of the new data: the one case the README names as not safe. The file that a link
// to nothing names is created by a rename like any other.
$cases = [
    'in place' => ['file', 'file', null],
    'beside an existing file' => ['old', 'new', 'precious'],
    'new file absent' => ['old', 'new', null],
    'a file with two hard links' => ['old', 'new', 'precious'],
    'a link to nothing' => ['old', 'link', null],
];
foreach ($cases as $name => [$old_name, $new_name, $before]) {
    file_put_contents("$disk/$old_name", $old);
    chmod("$disk/$old_name", 0640);
    if ($before !== null) {
        file_put_contents("$disk/$new_name", $before);
    }
    if ($name === 'a file with two hard links') {
        link("$disk/$new_name", "$disk/other-name");
    }
    if ($name === 'a link to nothing') {
        symlink('missing', "$disk/link");
    }
    clearstatcache();
    $free = disk_free_space($disk);
    $result = outcome(fn() => quorva_patch("$disk/$old_name", "$disk/$new_name", "$dir/case.patch"));
    echo "$name: ", str_replace($dir, '<dir>', $result), "\n";
    echo '  old file: ', state("$disk/$old_name", $old, $new), '; new file: ', state("$disk/$new_name", $old, $new), "\n";
    clearstatcache();
    echo '  temporary files left: ', count(leftovers("$disk/$new_name")), ', space given back: ',
        var_export(disk_free_space($disk) === $free, true), "\n";
    array_map('unlink', glob("$disk/*"));
}
exec('umount ' . escapeshellarg($disk));
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
exec('umount ' . escapeshellarg(scratch_dir() . '/disk') . ' 2>/dev/null');
remove_scratch_dir();
?>
--EXPECT--
in place: Failed to write to the new file "<dir>/disk/file"
  old file: the complete old file, mode 640; new file: the complete old file, mode 640
  temporary files left: 0, space given back: true
beside an existing file: Failed to write to the new file "<dir>/disk/new"
  old file: the complete old file, mode 640; new file: 'precious', mode 644
  temporary files left: 0, space given back: true
new file absent: Failed to write to the new file "<dir>/disk/new"
  old file: the complete old file, mode 640; new file: absent
  temporary files left: 0, space given back: true
a file with two hard links: Failed to write to the new file "<dir>/disk/new"
  old file: the complete old file, mode 640; new file: 'precious', mode 644
  temporary files left: 0, space given back: true
a link to nothing: Failed to write to the new file "<dir>/disk/link"
  old file: the complete old file, mode 640; new file: absent
  temporary files left: 0, space given back: true
