--TEST--
quorva_patch_string: a body of several MiB, decompressed in blocks on workers, gives the same results and failures as quorva_patch gives for the same patch file
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
if (getenv('USE_ZEND_ALLOC') === '0') die('skip too slow under valgrind');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
$old = noise(3 << 20, 5);
$new = substr_replace($old, noise(1 << 20, 6), 1 << 20, 0);
$good = quorva_diff_string($old, $new);
$bare = without_trailer($good);
$late = $good;
$late[strlen($late) - 5000] = chr(ord($late[strlen($late) - 5000]) ^ 0x20);
$other_new = $new;
$other_new[0] = chr(ord($other_new[0]) ^ 1);
$cases = [
    'intact' => $good,
    'without a trailer' => $bare,
    'other bytes behind the stream' => $bare . 'not a trailer',
    'a damaged late block' => $late,
    'the stream cut short by a byte' => substr($bare, 0, -1),
    'the trailer cut short by a byte' => substr($good, 0, -1),
    'a size one short' => substr($good, 0, 16) . int64_bytes(strlen($new) - 1) . substr($good, 24),
    'a trailer made for other new data' => $bare . trailer_bytes($old, $other_new),
];
file_put_contents("$dir/old", $old);
// The rebuilt bytes, or the message; the two forms word theirs each for its input.
$result = function (callable $call) use ($new): string {
    try {
        return $call() === $new ? 'exact' : 'WRONG BYTES';
    } catch (QuorvaException $e) {
        return $e->getMessage();
    }
};
foreach ($cases as $name => $patch) {
    file_put_contents("$dir/case.patch", $patch);
    $from_file = $result(function () use ($dir) {
        quorva_patch("$dir/old", "$dir/new", "$dir/case.patch");
        return file_get_contents("$dir/new");
    });
    $from_string = $result(fn() => quorva_patch_string($old, $patch));
    $file_in_string_words = str_replace(['diff file', " \"$dir/case.patch\""], ['diff data', ''], $from_file);
    printf("%-34s %s%s\n", $name, $from_string,
        $file_in_string_words === $from_string ? '' : "; the file form: $from_file");
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
intact                             exact
without a trailer                  exact
other bytes behind the stream      exact
a damaged late block               Failed to apply diff data
the stream cut short by a byte     Failed to apply diff data
the trailer cut short by a byte    The diff data is corrupted (invalid trailer information)
a size one short                   Failed to apply diff data
a trailer made for other new data  The patched data does not match the diff data
