--TEST--
Module: quorva_diff_memory and quorva_patch_memory cover each form's peak on ordinary and run-heavy pairs, which run within a limit set to the estimate
--EXTENSIONS--
quorva
--SKIPIF--
<?php
if (getenv('USE_ZEND_ALLOC') === '0') die('skip needs the Zend memory manager, which counts and enforces the limit');
if (!function_exists('memory_reset_peak_usage')) die('skip needs memory_reset_peak_usage()');
?>
--INI--
memory_limit=-1
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
// Smaller on a debug build, whose module is built without optimisation.
$n = PHP_DEBUG ? 1 << 20 : 3 << 20;
mt_srand(5);
$edit = function (string $s): string {
    for ($i = 777; $i < strlen($s); $i += 65536) {
        $s[$i] = chr(mt_rand(0, 255));
    }
    return $s;
};
$thue_morse = function (int $n): string {
    for ($s = '0'; strlen($s) < $n; $s .= strtr($s, '01', '10'));
    return substr($s, 0, $n);
};
$fibonacci = function (int $n): string {
    for ([$a, $b] = ['a', 'ab']; strlen($b) < $n; [$a, $b] = [$b, $b . $a]);
    return substr($b, 0, $n);
};
$half = random_bytes($n >> 1);
$random = random_bytes($n);
$zeros = str_repeat("\0", $n);
$zeros[$n >> 1] = "\1";
$pattern = substr(str_repeat('abcdefgh', $n >> 3), 0, $n >> 1) . substr(str_repeat('abcdefghi', $n >> 3), 0, $n >> 1);
// Pairs of each kind: the run-heavy ones take the structures for runs and repeats,
// long runs in their largest form.
$pairs = [
    'random, edited' => [$random, $edit($random)],
    // Data with nothing in common make the largest patch, and the slowest calls: a
    // quarter of the size shows as much.
    'unrelated' => [substr($random, 0, $n >> 2), random_bytes($n >> 2)],
    'long runs' => [$zeros, $edit($zeros)],
    'a block stored twice' => [$half . $half, $edit($half . $half)],
    'a pattern whose phase shifts' => [$pattern, $edit($pattern)],
    'Thue-Morse' => [$thue_morse($n), $edit($thue_morse($n))],
    'Fibonacci word' => [$fibonacci($n), $edit($fibonacci($n))],
    'new data small' => [$random, substr($random, 5, 1000)],
    'old data small' => [substr($random, 5, 1000), substr($random, 0, $n >> 2)],
    'both empty' => ['', ''],
];
unset($half, $random, $zeros, $pattern);

// Runs $call with memory_limit just above what the script holds plus $estimate; a
// call that needs more ends the test with the host's fatal error. Returns the peak
// it took over the script's memory, as a fraction of the estimate.
$within = function (int $estimate, callable $call): float {
    gc_collect_cycles();
    memory_reset_peak_usage();
    $base = memory_get_usage();
    ini_set('memory_limit', (string) (memory_get_usage(true) + $estimate));
    $call();
    ini_set('memory_limit', '-1');
    return (memory_get_peak_usage() - $base) / $estimate;
};

foreach ($pairs as $name => [$old, $new]) {
    file_put_contents("$dir/old", $old);
    file_put_contents("$dir/new", $new);
    $diff_estimate = quorva_diff_memory(strlen($old), strlen($new));
    $patch_estimate = quorva_patch_memory(strlen($old), strlen($new));
    $patch = null;
    $rebuilt = null;
    $peaks = [
        $within($diff_estimate, fn() => quorva_diff("$dir/old", "$dir/new", "$dir/case.patch")),
        $within($diff_estimate, function () use ($old, $new, &$patch) { $patch = quorva_diff_string($old, $new); }),
        $within($patch_estimate, fn() => quorva_patch("$dir/old", "$dir/rebuilt", "$dir/case.patch")),
        $within($patch_estimate, function () use ($old, &$patch, &$rebuilt) { $rebuilt = quorva_patch_string($old, $patch); }),
    ];
    $right = $rebuilt === $new && file_get_contents("$dir/rebuilt") === $new
        && file_get_contents("$dir/case.patch") === $patch;
    printf("%s: %s, %s\n", $name, $right ? 'rebuilt' : 'WRONG',
        max($peaks) <= 1.0 ? 'within the estimates' : 'PEAK ABOVE: ' . implode(' ', $peaks));
}

// The estimate follows the threads the call will use; its arguments are checked.
var_dump(quorva_diff_memory(64 << 20, 64 << 20, ['threads' => 1]) <= quorva_diff_memory(64 << 20, 64 << 20));
var_dump(quorva_diff_memory(4 << 20, 4 << 20) >= 15 * (4 << 20) + 2 * (4 << 20));
var_dump(quorva_patch_memory(4 << 20, 8 << 20) >= 12 << 20);
foreach ([fn() => quorva_diff_memory(-1, 0), fn() => quorva_patch_memory(0, -1),
          fn() => quorva_diff_memory(0, 0, ['threads' => 0]), fn() => quorva_diff_memory(0, 0, ['cores' => 2])] as $call) {
    try {
        $call();
    } catch (ValueError $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
random, edited: rebuilt, within the estimates
unrelated: rebuilt, within the estimates
long runs: rebuilt, within the estimates
a block stored twice: rebuilt, within the estimates
a pattern whose phase shifts: rebuilt, within the estimates
Thue-Morse: rebuilt, within the estimates
Fibonacci word: rebuilt, within the estimates
new data small: rebuilt, within the estimates
old data small: rebuilt, within the estimates
both empty: rebuilt, within the estimates
bool(true)
bool(true)
bool(true)
ValueError: quorva_diff_memory(): Argument #1 ($old_size) must be greater than or equal to 0
ValueError: quorva_patch_memory(): Argument #2 ($new_size) must be greater than or equal to 0
ValueError: quorva_diff_memory(): Argument #3 ($options) option "threads" must be greater than or equal to 1
ValueError: quorva_diff_memory(): Argument #3 ($options) contains unknown option "cores"
