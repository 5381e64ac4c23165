--TEST--
quorva_patch: a new size that disagrees with the body, 0 included, is refused and leaves the new file as it was
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
?>
--INI--
memory_limit=-1
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
file_put_contents("$dir/old", 'ABCDEFGH');

// A new file of 102,400 bytes in two records, the first ending at 69,632.
$first = str_repeat('a', 69632);
$second = str_repeat('b', 32768);
$two_records = record('', $first, 0) . record('', $second, 0);

$cases = [
    'size 0, header alone' => patch_header(0),
    'size 0, garbage behind the header' => patch_header(0) . 'this is not bzip2 at all',
    'size 0, a truncated stream' => patch_header(0) . substr(bzip2_compress(''), 0, -1),
    'size 0, a stream that holds a record' => patch_file(0, record('', 'x', 0)),
    'size cut down to a record boundary' => patch_file(69632, $two_records),
    'a record behind the one that reaches the size' => patch_file(3, record('', 'abc', 0) . record('zz', 'zz', 0)),
    'bytes behind the last record' => patch_file(3, record('', 'abc', 0) . 'and more'),
    'size beyond the body' => patch_file(102401, $two_records),
];
foreach ($cases as $name => $patch) {
    file_put_contents("$dir/case.patch", $patch);
    file_put_contents("$dir/new", 'precious');
    printf("%-46s %s; new file %s\n", $name, outcome(fn() => quorva_patch("$dir/old", "$dir/new", "$dir/case.patch")), file_state("$dir/new"));
}

// Every single-bit flip of the size field of a real 4 KiB patch is refused; with no
// memory limit, even the huge sizes end as a refusal.
$new = '';
for ($i = 0; $i < 4096; $i++) {
    $new .= chr(($i * 7) & 0xFF);
}
file_put_contents("$dir/new4k", $new);
quorva_diff("$dir/old", "$dir/new4k", "$dir/real.patch");
$real = file_get_contents("$dir/real.patch");
$kept = [];
for ($bit = 0; $bit < 64; $bit++) {
    $flipped = $real;
    $flipped[16 + ($bit >> 3)] = chr(ord($flipped[16 + ($bit >> 3)]) ^ (1 << ($bit & 7)));
    file_put_contents("$dir/case.patch", $flipped);
    file_put_contents("$dir/new", 'precious');
    $result = outcome(fn() => quorva_patch("$dir/old", "$dir/new", "$dir/case.patch"));
    if ($result === 'ok' || file_get_contents("$dir/new") !== 'precious') {
        $kept[] = "bit $bit: $result";
    }
}
echo 'flips of the size accepted or touching the new file: ', json_encode($kept), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
size 0, header alone                           Failed to apply diff data; new file holds 'precious'
size 0, garbage behind the header              Failed to apply diff data; new file holds 'precious'
size 0, a truncated stream                     Failed to apply diff data; new file holds 'precious'
size 0, a stream that holds a record           Failed to apply diff data; new file holds 'precious'
size cut down to a record boundary             Failed to apply diff data; new file holds 'precious'
a record behind the one that reaches the size  Failed to apply diff data; new file holds 'precious'
bytes behind the last record                   Failed to apply diff data; new file holds 'precious'
size beyond the body                           Failed to apply diff data; new file holds 'precious'
flips of the size accepted or touching the new file: []
