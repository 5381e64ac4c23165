--TEST--
quorva_diff: an empty new file gives the same 38-byte header and stream whatever the old file, then the trailer of both files, and it applies
--EXTENSIONS--
quorva
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
file_put_contents("$dir/empty", '');
file_put_contents("$dir/old", str_repeat('some old content ', 100));
$expected = 'TAMBRIL/QUORVA43' . str_repeat("\0", 8) . "BZh9\x17\x72\x45\x38\x50\x90\0\0\0\0";
foreach (['empty', 'old'] as $old) {
    var_dump(outcome(fn() => quorva_diff("$dir/$old", "$dir/empty", "$dir/case.patch")));
    $old_data = file_get_contents("$dir/$old");
    var_dump(file_get_contents("$dir/case.patch") === $expected . trailer_bytes($old_data, ''));
    file_put_contents("$dir/result", 'to be emptied');
    var_dump(outcome(fn() => quorva_patch("$dir/$old", "$dir/result", "$dir/case.patch")), file_get_contents("$dir/result"));
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
string(2) "ok"
bool(true)
string(2) "ok"
string(0) ""
string(2) "ok"
bool(true)
string(2) "ok"
string(0) ""
