--TEST--
quorva_patch and quorva_patch_string: the trailer is checked when present, a damaged one is refused, a patch without one applies as before, and other bytes after the stream are ignored
--EXTENSIONS--
quorva
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
$old = str_repeat('the old data, ', 500);
$new = str_replace('old', 'new', $old);
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", $new);
quorva_diff("$dir/old", "$dir/new", "$dir/good.patch");
$good = file_get_contents("$dir/good.patch");
$bare = without_trailer($good);
$trailer = substr($good, -TRAILER_SIZE);

// The trailer is exactly what its layout gives for the two files.
var_dump($trailer === trailer_bytes($old, $new));

$flip = fn(string $s, int $at) => substr_replace($s, chr(ord($s[$at]) ^ 0x04), $at, 1);
$resealed = function (string $fields): string {
    $fields = substr($fields, 0, -4);
    return $fields . pack('V', crc32($fields));
};
// A trailer that is intact in itself but was made for other data.
$other_new = $resealed(substr_replace($trailer, hash('xxh128', 'other', true), 48, 16));
$other_size = $resealed(substr_replace($trailer, int64_bytes(strlen($new) + 1), 40, 8));
$later = $resealed(substr_replace($trailer, int64_bytes(2), 8, 8));
$cases = [
    'with its trailer' => $good,
    'without a trailer' => $bare,
    'other bytes after the stream' => $bare . 'not a trailer, not bzip2',
    'a zero byte after the stream' => $bare . "\0",
    'trailer: magic damaged' => $flip($good, strlen($bare) + 2),
    'trailer: old size damaged' => $flip($good, strlen($bare) + 16),
    'trailer: a hash damaged' => $flip($good, strlen($bare) + 30),
    'trailer: CRC damaged' => $flip($good, strlen($good) - 1),
    'trailer: cut by a byte' => substr($good, 0, -1),
    'trailer: a byte behind it' => $good . "\n",
    'trailer: twice' => $good . $trailer,
    'trailer: new size not the header\'s' => $bare . $other_size,
    'trailer: sealed, other new data' => $bare . $other_new,
    'trailer: of a later version' => $bare . $later,
];
foreach ($cases as $name => $patch) {
    file_put_contents("$dir/case.patch", $patch);
    file_put_contents("$dir/target", 'precious');
    $result = outcome(fn() => quorva_patch("$dir/old", "$dir/target", "$dir/case.patch"));
    $after = file_get_contents("$dir/target");
    printf("%-36s %s; target %s\n", $name, str_replace($dir, 'DIR', $result),
        $after === $new ? 'patched' : ($after === 'precious' ? 'as it was' : 'CHANGED'));
    $string = outcome(fn() => quorva_patch_string($old, $patch) === $new || print("WRONG DATA\n"));
    printf("%-36s %s\n", '  as a string', $string);
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
bool(true)
with its trailer                     ok; target patched
  as a string                        ok
without a trailer                    ok; target patched
  as a string                        ok
other bytes after the stream         ok; target patched
  as a string                        ok
a zero byte after the stream         ok; target patched
  as a string                        ok
trailer: magic damaged               The diff file is corrupted (invalid trailer information); target as it was
  as a string                        The diff data is corrupted (invalid trailer information)
trailer: old size damaged            The diff file is corrupted (invalid trailer information); target as it was
  as a string                        The diff data is corrupted (invalid trailer information)
trailer: a hash damaged              The diff file is corrupted (invalid trailer information); target as it was
  as a string                        The diff data is corrupted (invalid trailer information)
trailer: CRC damaged                 The diff file is corrupted (invalid trailer information); target as it was
  as a string                        The diff data is corrupted (invalid trailer information)
trailer: cut by a byte               The diff file is corrupted (invalid trailer information); target as it was
  as a string                        The diff data is corrupted (invalid trailer information)
trailer: a byte behind it            The diff file is corrupted (invalid trailer information); target as it was
  as a string                        The diff data is corrupted (invalid trailer information)
trailer: twice                       The diff file is corrupted (invalid trailer information); target as it was
  as a string                        The diff data is corrupted (invalid trailer information)
trailer: new size not the header's   The diff file is corrupted (invalid trailer information); target as it was
  as a string                        The diff data is corrupted (invalid trailer information)
trailer: sealed, other new data      The patched data does not match the diff file "DIR/case.patch"; target as it was
  as a string                        The patched data does not match the diff data
trailer: of a later version          ok; target patched
  as a string                        ok
