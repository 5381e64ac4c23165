--TEST--
quorva_patch: every single-bit flip in the bzip2 body is refused or still gives exactly the right file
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
$old = 'The quick brown fox jumps over the lazy dog, again and again.';
file_put_contents("$dir/old", $old);
$new = 'The quick brown cat jumps over the lazy dog, again and again!!';
// One record: the whole new text as diff bytes against the old text.
$diff = '';
for ($i = 0; $i < strlen($new); $i++) {
    $diff .= chr((ord($new[$i]) - ord($old[$i] ?? "\0")) & 0xFF);
}
$stream = bzip2_compress(record($diff, '', 0), 9);

$refused = $exact = 0;
$wrong = [];
for ($bit = 0; $bit < 8 * strlen($stream); $bit++) {
    $flipped = $stream;
    $flipped[$bit >> 3] = chr(ord($flipped[$bit >> 3]) ^ (1 << ($bit & 7)));
    file_put_contents("$dir/case.patch", patch_header(strlen($new)) . $flipped);
    @unlink("$dir/new");
    $result = outcome(fn() => quorva_patch("$dir/old", "$dir/new", "$dir/case.patch"));
    clearstatcache();
    if ($result === 'Failed to apply diff data' && !file_exists("$dir/new")) {
        $refused++;
    } elseif ($result === 'ok' && file_get_contents("$dir/new") === $new) {
        $exact++;
    } else {
        $wrong[] = "bit $bit: $result";
    }
}
var_dump($refused > 0, $exact > 0, $refused + $exact === 8 * strlen($stream), $wrong);
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
bool(true)
bool(true)
bool(true)
array(0) {
}
