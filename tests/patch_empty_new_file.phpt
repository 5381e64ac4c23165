--TEST--
quorva_patch: a new size of 0 with an empty bzip2 stream creates or empties the new file with the old file's mode
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
umask(022);
$old = "$dir/old";
file_put_contents($old, 'ABCDEFGH');
chmod($old, 0604);

$cases = [
    'header and an empty bzip2 stream' => patch_header(0) . bzip2_compress(''),
    'size field with only the sign bit' => PATCH_MAGIC . "\0\0\0\0\0\0\0\x80" . bzip2_compress(''),
    'bytes after the end of the stream' => patch_header(0) . bzip2_compress('') . 'not part of the patch',
];
foreach ($cases as $name => $patch) {
    file_put_contents("$dir/case.patch", $patch);
    foreach (['absent' => null, 'existing' => 'old content'] as $kind => $before) {
        @unlink("$dir/new");
        if ($before !== null) {
            file_put_contents("$dir/new", $before);
            chmod("$dir/new", 0666);
        }
        $result = outcome(fn() => quorva_patch($old, "$dir/new", "$dir/case.patch"));
        clearstatcache();
        printf("%-34s %-9s %s, %d bytes, mode %o\n", $name, $kind, $result, filesize("$dir/new"), fileperms("$dir/new") & 0777);
    }
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
header and an empty bzip2 stream   absent    ok, 0 bytes, mode 604
header and an empty bzip2 stream   existing  ok, 0 bytes, mode 604
size field with only the sign bit  absent    ok, 0 bytes, mode 604
size field with only the sign bit  existing  ok, 0 bytes, mode 604
bytes after the end of the stream  absent    ok, 0 bytes, mode 604
bytes after the end of the stream  existing  ok, 0 bytes, mode 604
