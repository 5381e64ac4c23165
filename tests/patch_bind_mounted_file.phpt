--TEST--
quorva_patch and quorva_diff write a bind-mounted file, which a rename cannot replace, in place
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
if (getenv('USE_ZEND_ALLOC') === '0') die('skip valgrind cannot run mount, which is set-user-ID');
$probe = sys_get_temp_dir() . '/quorva-bind-probe-' . getmypid();
touch("$probe-a");
touch("$probe-b");
exec('mount --bind ' . escapeshellarg("$probe-a") . ' ' . escapeshellarg("$probe-b") . ' 2>/dev/null', $output, $status);
if ($status === 0) {
    exec('umount ' . escapeshellarg("$probe-b"));
}
unlink("$probe-a");
unlink("$probe-b");
if ($status !== 0) die('skip needs to bind-mount a file (root)');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
umask(022);
file_put_contents("$dir/old", 'ABCDEFGH');
chmod("$dir/old", 0640);
file_put_contents("$dir/new", 'BCDxyz');
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));

// Each case: the function, its three paths, the one mounted over a file elsewhere,
// as containers mount /etc/hosts.
$cases = [
    'the new file' => ['quorva_patch', "$dir/old", "$dir/mounted", "$dir/case.patch"],
    'the diff file' => ['quorva_diff', "$dir/old", "$dir/new", "$dir/mounted"],
];
foreach ($cases as $name => [$function, $first, $second, $third]) {
    file_put_contents("$dir/source", 'precious');
    chmod("$dir/source", 0600);
    file_put_contents("$dir/mounted", '');
    exec('mount --bind ' . escapeshellarg("$dir/source") . ' ' . escapeshellarg("$dir/mounted"));
    echo "$name: ", outcome(fn() => $function($first, $second, $third));
    clearstatcache();
    $bytes = file_get_contents("$dir/source");
    $what = $bytes === 'BCDxyz' ? 'the new file' : (str_starts_with($bytes, PATCH_MAGIC) ? 'a patch' : var_export($bytes, true));
    printf(", the mounted file holds %s, mode %o, left beside it: %d\n", $what, fileperms("$dir/source") & 0777,
        count(leftovers("$dir/mounted")));
    if ($function === 'quorva_diff') {
        echo '  it applies: ', outcome(fn() => quorva_patch("$dir/old", "$dir/result", "$dir/mounted")),
            file_get_contents("$dir/result") === 'BCDxyz' ? ', the new file' : ', WRONG RESULT', "\n";
    }
    exec('umount ' . escapeshellarg("$dir/mounted"));
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
exec('umount ' . escapeshellarg(scratch_dir() . '/mounted') . ' 2>/dev/null');
remove_scratch_dir();
?>
--EXPECT--
the new file: ok, the mounted file holds the new file, mode 640, left beside it: 0
the diff file: ok, the mounted file holds a patch, mode 600, left beside it: 0
  it applies: ok, the new file
