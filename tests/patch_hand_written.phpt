--TEST--
quorva_patch: a patch written by hand from the format's description is applied byte for byte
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
file_put_contents("$dir/old", 'ABCDEFGH');

// Old "ABCDEFGH". Each record adds its diff bytes to the old bytes under them (where
// there are any), appends its extra bytes, then moves the old position.
$records = [
    // old 0..2 "ABC" + 1,1,0 -> "BCC"; extra "--"; old position 0 + 3 + 3 = 6
    record("\x01\x01\x00", '--', 3),
    // old 6..7 "GH" + 0,1 -> "GI", positions 8 and 9 lie past the end: "!?" as is;
    // old position 6 + 4 - 13 = -3
    record("\x00\x01!?", '', -13),
    // positions -3..-1 lie before the start: "xyz" as is; old 0..1 "AB" + 0,0x20 -> "Ab";
    // extra "."; old position -3 + 5 - 5 = -3
    record("xyz\x00\x20", '.', -5),
    // nothing to add or append: only the old position moves, -3 + 0 + 3 = 0
    record('', '', 3),
    // old 0 "A" + 0xFF wraps around to "@"
    record("\xFF", '', 0),
];
$body = implode('', $records);
$expected = 'BCC--GI!?xyzAb.@';

$variants = [
    'block size 9' => patch_file(16, $body),
    'block size 1' => patch_header(16) . bzip2_compress($body, 1),
    'bytes after the end of the stream' => patch_file(16, $body) . 'trailing bytes, not bzip2',
];
foreach ($variants as $name => $patch) {
    file_put_contents("$dir/case.patch", $patch);
    @unlink("$dir/new");
    $result = outcome(fn() => quorva_patch("$dir/old", "$dir/new", "$dir/case.patch"));
    printf("%-34s %s %s\n", $name, $result, file_get_contents("$dir/new") === $expected ? 'exact' : 'WRONG: ' . bin2hex(file_get_contents("$dir/new")));
}

// An empty old file: every diff byte stands as it is.
file_put_contents("$dir/empty", '');
file_put_contents("$dir/case.patch", patch_file(5, record('abc', 'de', 7)));
var_dump(outcome(fn() => quorva_patch("$dir/empty", "$dir/new", "$dir/case.patch")), file_get_contents("$dir/new"));
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
block size 9                       ok exact
block size 1                       ok exact
bytes after the end of the stream  ok exact
string(2) "ok"
string(5) "abcde"
