--TEST--
Round trip: the string forms write the same bytes as the file forms, whatever the thread cap, without the trailer when asked, and each form applies the other's patches
--EXTENSIONS--
quorva
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
mt_srand(7);
$noise = fn(int $n) => implode('', array_map(fn() => chr(mt_rand(0, 255)), range(1, $n)));
$big = $noise(1 << 16);
$big = str_repeat($big, 40); // 2.5 MiB, more than one bzip2 block
$pairs = [
    'both empty' => ['', ''],
    'from nothing' => ['', 'abc'],
    'to nothing' => ['abc', ''],
    'a small edit' => ['the quick brown fox', 'the quick red fox jumps'],
    'several MiB' => [$big, substr_replace($big, $noise(5000), 1 << 20, 100) . 'tail'],
];
foreach ($pairs as $name => [$old, $new]) {
    file_put_contents("$dir/old", $old);
    file_put_contents("$dir/new", $new);
    quorva_diff("$dir/old", "$dir/new", "$dir/file.patch");
    $file_patch = file_get_contents("$dir/file.patch");
    $checks = [];
    $checks['same bytes'] = quorva_diff_string($old, $new) === $file_patch;
    foreach ([1, 2, 3, PHP_INT_MAX, null] as $threads) {
        $checks['same bytes'] = $checks['same bytes'] && quorva_diff_string($old, $new, ['threads' => $threads]) === $file_patch;
    }
    $bare = quorva_diff_string($old, $new, ['trailer' => false]);
    $checks['bare is the same less the trailer'] = $bare === without_trailer($file_patch)
        && substr($file_patch, -TRAILER_SIZE) === trailer_bytes($old, $new);
    $checks['string applies the file patch'] = quorva_patch_string($old, $file_patch) === $new;
    $checks['string applies the bare patch'] = quorva_patch_string($old, $bare) === $new;
    file_put_contents("$dir/bare.patch", $bare);
    quorva_patch("$dir/old", "$dir/result", "$dir/bare.patch");
    $checks['file applies the bare patch'] = file_get_contents("$dir/result") === $new;
    $failed = array_keys(array_filter($checks, fn($ok) => !$ok));
    printf("%-14s %s\n", $name, $failed ? 'FAILED: ' . implode(', ', $failed) : 'ok');
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
both empty     ok
from nothing   ok
to nothing     ok
a small edit   ok
several MiB    ok
