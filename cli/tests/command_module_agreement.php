<?php
// The command and the module, on the same pairs at several thread counts: the same
// patch bytes, each applies the other's patches, and `quorva info --json` says what
// quorva_patch_info() says.
require __DIR__ . '/command_common.inc';

$random = new Random\Randomizer(new Random\Engine\Xoshiro256StarStar(25));
function edited(string $data, int $edits): string
{
    global $random;
    for ($i = 0; $i < $edits; $i++) {
        $data[$random->getInt(0, strlen($data) - 1)] = $random->getBytes(1);
    }
    return $data;
}
// A program and its next build, as an updater ships them: PHP's own binary, with a
// section rewritten, another moved and a few bytes changed.
$binary = file_get_contents(realpath(PHP_BINARY));
$cut = intdiv(strlen($binary), 3);
$rebuilt = edited(substr($binary, 0, $cut), 200) . $random->getBytes(50000)
    . substr($binary, 2 * $cut) . substr($binary, $cut, $cut - 70000);
$base = $random->getBytes(3 << 20);
$text = '';
for ($i = 0; $i < 40000; $i++) {
    $text .= "record $i: " . str_repeat(chr(97 + $i % 26), $i % 60) . "\n";
}
// name => [old, new]
$pairs = [
    'program and its next build' => [$binary, $rebuilt],
    'scattered edits, several blocks' => [$base, edited($base, 500)],
    'insertions and deletions' => [$base, substr($base, 0, 5000) . 'NEW' . substr($base, 9000, 1 << 20) . substr($base, 2 << 20)],
    'text with changed lines' => [$text, str_replace(['record 1', 'kkk'], ['RECORD 1', 'KkK'], $text)],
    'runs and repeats' => [str_repeat("\0\1\2\3", 1 << 18), str_repeat("\0\1\2\3", 3 << 16) . str_repeat("\0", 1 << 20)],
    'unrelated data' => [$random->getBytes(300000), $random->getBytes(400000)],
    'old file empty' => ['', $text],
    'new file empty' => [$text, ''],
    'one byte to another' => ['a', 'b'],
];
// And the benchmarks' generated families, where their generator is given.
if (isset($argv[3])) {
    @mkdir("$work/families");
    exec(escapeshellarg($argv[3]) . ' ' . escapeshellarg("$work/families") . ' 1 2>&1', $generated, $status);
    check($status === 0, 'the families are generated: ' . implode("\n", $generated));
    foreach (glob("$work/families/*.old") as $family_old) {
        $pairs['family ' . basename($family_old, '.old')] = [file_get_contents($family_old), file_get_contents(substr($family_old, 0, -4) . '.new')];
    }
}
foreach ($pairs as $name => [$old, $new]) {
    file_put_contents("$work/old", $old);
    file_put_contents("$work/new", $new);
    check(module_outcome(fn() => quorva_diff("$work/old", "$work/new", "$work/module.patch")) === 'ok', "$name: module diff");
    $module_patch = file_get_contents("$work/module.patch");
    foreach ([1, 2, 4, 0] as $threads) {
        $options = $threads ? ['--threads', (string) $threads] : [];
        [$status, , $err] = run(array_merge(['diff'], $options, ["$work/old", "$work/new", "$work/command.patch"]));
        check($status === 0 && $err === '', "$name, threads $threads: command diff exits 0 silently ($status: $err)");
        check(file_get_contents("$work/command.patch") === $module_patch, "$name, threads $threads: same bytes as the module's file form");
        if ($threads) {
            check(quorva_diff_string($old, $new, ['threads' => $threads]) === $module_patch, "$name, threads $threads: same bytes as the module's string form");
        }
        [$status] = run(array_merge(['patch'], $options, ["$work/old", "$work/rebuilt", "$work/module.patch"]));
        check($status === 0 && file_get_contents("$work/rebuilt") === $new, "$name, threads $threads: the command applies the module's patch");
    }
    @unlink("$work/rebuilt");
    check(module_outcome(fn() => quorva_patch("$work/old", "$work/rebuilt", "$work/command.patch")) === 'ok'
        && file_get_contents("$work/rebuilt") === $new, "$name: the module applies the command's patch");
    [$status] = run(['diff', '--no-trailer', "$work/old", "$work/new", "$work/command.patch"]);
    check($status === 0 && file_get_contents("$work/command.patch") === quorva_diff_string($old, $new, ['trailer' => false]),
        "$name: without a trailer, the same bytes as the module's");
    echo "$name: agree\n";
}

// Info on intact and damaged patches alike: the same keys and values, or the same message.
file_put_contents("$work/old", $base);
file_put_contents("$work/new", edited($base, 30));
quorva_diff("$work/old", "$work/new", "$work/good.patch");
$good = file_get_contents("$work/good.patch");

// Where the new data go, for new data large enough to be written as they are rebuilt:
// a name replaced whole gets them in a file beside it, a name with a second link is
// written in place, a symbolic link keeps pointing where it did. A trailer found
// damaged once all of the data are written leaves each name as it was.
$new = file_get_contents("$work/new");
file_put_contents("$work/damaged.patch", substr_replace($good, chr(ord($good[strlen($good) - 40]) ^ 1), -40, 1));
$expected = module_outcome(fn() => quorva_patch("$work/old", "$work/module.out", "$work/damaged.patch"));
@mkdir("$work/targets");
array_map("unlink", glob("$work/targets/*"));
$targets = [
    'a plain file' => fn($name) => file_put_contents($name, 'precious'),
    'a name with a second link' => fn($name) => file_put_contents("$name.file", 'precious') && link("$name.file", $name),
    'a symbolic link' => fn($name) => file_put_contents("$name.file", 'precious') && symlink("$name.file", $name),
];
foreach ($targets as $case => $make) {
    $name = "$work/targets/" . str_replace(' ', '-', $case);
    $make($name);
    [$status, , $err] = run(['patch', "$work/old", $name, "$work/damaged.patch"]);
    check($status === 3 && $err === "quorva: $expected\n" && file_get_contents($name) === 'precious',
        "$case, damaged trailer: exit $status, $err, the name as it was");
    [$status] = run(['patch', "$work/old", $name, "$work/good.patch"]);
    check($status === 0 && file_get_contents($name) === $new, "$case: the new data");
    if ($case !== 'a plain file') {
        check(file_get_contents("$name.file") === $new && (is_link($name) === ($case === 'a symbolic link')),
            "$case: the file behind the name has the new data");
    }
}
$left = array_values(array_filter(scandir("$work/targets"), fn($entry) => $entry[0] === '.' && $entry !== '.' && $entry !== '..'));
check($left === [], 'nothing left beside the names: ' . implode(' ', $left));
echo "targets: written\n";
$infos = [
    'intact' => $good,
    'no trailer' => substr($good, 0, -76),
    'trailer cut short' => substr($good, 0, -5),
    'header of a wrong new size' => substr_replace($good, chr(ord($good[16]) ^ 1), 16, 1),
    'a byte of the trailer flipped' => substr_replace($good, chr(ord($good[strlen($good) - 40]) ^ 1), -40, 1),
    'bad magic' => 'X' . substr($good, 1),
    'negative length' => substr_replace($good, "\x80", 23, 1),
    'header cut short' => substr($good, 0, 20),
    'empty' => '',
    'bytes after the trailer' => $good . 'x',
];
foreach ($infos as $name => $bytes) {
    file_put_contents("$work/info.patch", $bytes);
    $expected = module_outcome(function () use (&$info, $work) { $info = quorva_patch_info("$work/info.patch"); });
    [$status, $out, $err] = run(['info', '--json', "$work/info.patch"]);
    if ($expected === 'ok') {
        check($status === 0 && json_decode($out, true) === $info && rtrim($out) === json_encode($info), "info on $name: $out");
    } else {
        check($status === 3 && $err === "quorva: $expected\n", "info on $name: $status, $err (module: $expected)");
    }
    [$status, $out] = run(['info', '-'], $bytes);
    check($expected !== 'ok' || ($status === 0 && str_contains($out, "new_size: {$info['new_size']}")), "info on $name from standard input");
}
echo "info: agree\n";
finish();
