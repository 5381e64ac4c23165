--TEST--
quorva_patch_info: the header's new size and the trailer's sizes and hashes, as hash() gives them, without applying anything; damaged headers and trailers are refused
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
$old = str_repeat('old data ', 1000);
$new = str_repeat('new data ', 1200);
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", $new);
quorva_diff("$dir/old", "$dir/new", "$dir/good.patch");
$good = file_get_contents("$dir/good.patch");
$info = quorva_patch_info("$dir/good.patch");
var_dump($info === [
    'new_size' => strlen($new),
    'old_size' => strlen($old),
    'hash_algorithm' => 'xxh128',
    'old_hash' => hash_file($info['hash_algorithm'], "$dir/old"),
    'new_hash' => hash('xxh128', $new),
]);

$bare = without_trailer($good);
$flip = fn(string $s, int $at) => substr_replace($s, chr(ord($s[$at]) ^ 0x10), $at, 1);
mkdir("$dir/a-directory");
$cases = [
    'no trailer' => $bare,
    'other bytes after the stream' => $bare . 'not a trailer',
    'a hand-made patch of size 0' => patch_file(0, ''),
    'a body that is not bzip2' => patch_header(5) . 'anything',
    'trailer: a hash damaged' => $flip($good, strlen($good) - 40),
    'trailer: cut by a byte' => substr($good, 0, -1),
    'trailer: new size not the header\'s' => patch_header(strlen($new) + 1) . substr($good, 24),
    'empty' => '',
    '23 bytes' => substr($good, 0, 23),
    'wrong 16th magic byte' => 'TAMBRIL/QUORVA44' . substr($good, 16),
    'negative new size' => patch_header(-1) . substr($good, 24),
    'missing' => null,
    'a directory' => "$dir/a-directory",
];
foreach ($cases as $name => $patch) {
    $path = "$dir/case.patch";
    if ($patch === null) {
        $path = "$dir/missing.patch";
    } elseif (str_starts_with($patch, $dir)) {
        $path = $patch;
    } else {
        file_put_contents($path, $patch);
    }
    try {
        $result = json_encode(quorva_patch_info($path));
    } catch (QuorvaException $e) {
        $result = str_replace($dir, 'DIR', $e->getMessage());
    }
    printf("%-36s %s\n", $name, $result);
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
bool(true)
no trailer                           {"new_size":10800}
other bytes after the stream         {"new_size":10800}
a hand-made patch of size 0          {"new_size":0}
a body that is not bzip2             The diff file is corrupted (missing end of the compressed data)
trailer: a hash damaged              The diff file is corrupted (invalid trailer information)
trailer: cut by a byte               The diff file is corrupted (invalid trailer information)
trailer: new size not the header's   The diff file is corrupted (invalid trailer information)
empty                                The diff file is corrupted (missing header information)
23 bytes                             The diff file is corrupted (missing header information)
wrong 16th magic byte                The diff file is corrupted (invalid header information)
negative new size                    The diff file is corrupted (invalid length information)
missing                              Cannot open diff file "DIR/missing.patch" in read mode
a directory                          Failed to read data from the diff file
