--TEST--
Round trip: patches that quorva_diff writes for generated pairs rebuild the new file byte for byte, and are small for similar files
--EXTENSIONS--
quorva
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
$random = new Random\Randomizer(new Random\Engine\Xoshiro256StarStar(11));
function edited(string $data, int $edits): string
{
    global $random;
    for ($i = 0; $i < $edits; $i++) {
        $data[$random->getInt(0, strlen($data) - 1)] = $random->getBytes(1);
    }
    return $data;
}
$base = $random->getBytes(1 << 18);
$text = '';
for ($i = 0; $i < 3000; $i++) {
    $text .= "line $i: " . str_repeat(chr(97 + $i % 26), $i % 40) . "\n";
}
$blocks = str_split($base, 4096);
// Long runs make every search compare long stretches, which valgrind's byte-wise
// memcmp turns from a fraction of a second into minutes: under valgrind they shrink.
$runs = getenv('USE_ZEND_ALLOC') === '0' ? 10 : 1;
$moved = $random->shuffleArray($blocks);

// name => [old, new, whether the files are similar enough for a small patch]
$pairs = [
    'one byte to another' => ['a', 'b', false],
    'old file empty' => ['', $text, false],
    'identical' => [$base, $base, true],
    'scattered byte edits' => [$base, edited($base, 40), true],
    'insertions and deletions' => [$base, substr($base, 0, 5000) . 'INSERTED' . substr($base, 9000, 100000) . substr($base, 120000), true],
    'blocks moved around' => [$base, implode('', $moved), true],
    'text with changed lines' => [$text, str_replace(['line 1', 'kkk'], ['LINE 1', 'KkK'], $text), true],
    'repetitive data' => [str_repeat("\0\1\2\3", 50000 / $runs), str_repeat("\0\1\2\3", 30000 / $runs) . str_repeat("\0\1", 50000 / $runs), true],
    'unrelated data' => [$base, $random->getBytes(100000), false],
    'all zero bytes' => [str_repeat("\0", 100000 / $runs), str_repeat("\0", 150000 / $runs), true],
];
foreach ($pairs as $name => [$old, $new, $similar]) {
    file_put_contents("$dir/old", $old);
    file_put_contents("$dir/new", $new);
    $result = outcome(fn() => quorva_diff("$dir/old", "$dir/new", "$dir/case.patch"));
    $result .= ', ' . outcome(fn() => quorva_patch("$dir/old", "$dir/result", "$dir/case.patch"));
    $result .= file_get_contents("$dir/result") === $new ? ', exact' : ', WRONG RESULT';
    if ($similar) {
        $size = filesize("$dir/case.patch");
        $result .= $size < max(200, strlen($new) / 20) ? ', small' : ", LARGE ($size bytes)";
    }
    printf("%-26s %s\n", $name, $result);
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
one byte to another        ok, ok, exact
old file empty             ok, ok, exact
identical                  ok, ok, exact, small
scattered byte edits       ok, ok, exact, small
insertions and deletions   ok, ok, exact, small
blocks moved around        ok, ok, exact, small
text with changed lines    ok, ok, exact, small
repetitive data            ok, ok, exact, small
unrelated data             ok, ok, exact
all zero bytes             ok, ok, exact, small
