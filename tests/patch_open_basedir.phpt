--TEST--
quorva_patch: open_basedir is honoured quietly, and an old file outside gives the same message whether or not it exists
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
mkdir("$dir/inside");
$patch = patch_file(6, record("\x01\x01\x01", 'xyz', 0));
foreach (["$dir/inside", $dir] as $where) {
    file_put_contents("$where/old", 'ABCDEFGH');
    chmod("$where/old", 0640);
    file_put_contents("$where/case.patch", $patch);
}
ini_set('open_basedir', "$dir/inside");

$cases = [
    'old file outside' => ["$dir/old", "$dir/inside/new", "$dir/inside/case.patch"],
    'old file outside, missing' => ["$dir/no-old", "$dir/inside/new", "$dir/inside/case.patch"],
    'diff file outside' => ["$dir/inside/old", "$dir/inside/new", "$dir/case.patch"],
    'new file outside' => ["$dir/inside/old", "$dir/new", "$dir/inside/case.patch"],
    'all inside' => ["$dir/inside/old", "$dir/inside/new", "$dir/inside/case.patch"],
];
foreach ($cases as $name => [$old, $new, $diff]) {
    printf("%-26s %s\n", $name, str_replace($dir, '<dir>', outcome(fn() => quorva_patch($old, $new, $diff))));
}
clearstatcache();
printf("%s, mode %o\n", file_get_contents("$dir/inside/new"), fileperms("$dir/inside/new") & 0777);
var_dump(error_get_last());
ini_restore('open_basedir');
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
old file outside           Failed to stat the old file "<dir>/old"
old file outside, missing  Failed to stat the old file "<dir>/no-old"
diff file outside          Cannot open diff file "<dir>/case.patch" in read mode
new file outside           Failed to create the new file "<dir>/new"
all inside                 ok
BCDxyz, mode 640
NULL
