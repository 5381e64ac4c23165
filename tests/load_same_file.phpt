--TEST--
Load: two processes patching the same file at once for 200 rounds always leave one complete result, and a reader never sees a torn file
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if (!function_exists('proc_open')) die('skip needs proc_open');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
// The shared file starts as the old file; each writer patches it into its own
// result, of its own size, again and again.
$old = noise(256 << 10, 1);
$results = ['a' => substr($old, 0, 100000) . noise(80000, 2) . substr($old, 150000),
            'b' => noise(50000, 3) . substr($old, 20000)];
file_put_contents("$dir/old", $old);
file_put_contents("$dir/shared", $old);
foreach ($results as $name => $bytes) {
    file_put_contents("$dir/$name", $bytes);
    quorva_diff("$dir/old", "$dir/$name", "$dir/$name.patch");
}
$hashes = json_encode(['old' => md5($old), 'a' => md5($results['a']), 'b' => md5($results['b'])]);

// Writers check the file after each of their patches: it must be one of the two
// results. The reader checks what it reads until told to stop.
file_put_contents("$dir/writer.php", '<?php
[, $shared, $patch, $old, $hashes] = $argv;
$hashes = json_decode($hashes, true);
$bad = 0;
for ($round = 0; $round < 200; $round++) {
    quorva_patch($old, $shared, $patch);
    $bad += in_array(md5_file($shared), [$hashes["a"], $hashes["b"]], true) ? 0 : 1;
}
echo "200 rounds, results other than a complete one: $bad\n";');
file_put_contents("$dir/reader.php", '<?php
[, $shared, $stop, $hashes] = $argv;
$seen = [];
$torn = 0;
while (!file_exists($stop)) {
    $hash = md5_file($shared);
    $name = array_search($hash, json_decode($hashes, true), true);
    $name === false ? $torn++ : $seen[$name] = true;
    clearstatcache();
}
ksort($seen);
echo "torn reads: $torn, saw: ", implode(", ", array_keys($seen)), "\n";');

function start(array $argv): array
{
    $process = proc_open($argv, [1 => ['pipe', 'w'], 2 => ['redirect', 1]], $pipes);
    return [$process, $pipes[1]];
}
$reader = start(child_php_argv("$dir/reader.php", ["$dir/shared", "$dir/stop", $hashes]));
$writers = ['a' => start(child_php_argv("$dir/writer.php", ["$dir/shared", "$dir/a.patch", "$dir/old", $hashes])),
            'b' => start(child_php_argv("$dir/writer.php", ["$dir/shared", "$dir/b.patch", "$dir/old", $hashes]))];
foreach ($writers as $name => [$process, $output]) {
    echo "writer $name: ", trim(stream_get_contents($output)), "\n";
    proc_close($process);
}
touch("$dir/stop");
echo 'reader: ', trim(stream_get_contents($reader[1])), "\n";
proc_close($reader[0]);
$final = array_search(md5_file("$dir/shared"), json_decode($hashes, true), true);
echo 'the file at the end: ', in_array($final, ['a', 'b'], true) ? 'a complete result' : "not a result ($final)", "\n";
echo 'temporary files left: ', count(leftovers("$dir/shared")), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECTF--
writer a: 200 rounds, results other than a complete one: 0
writer b: 200 rounds, results other than a complete one: 0
reader: torn reads: 0, saw: a, b%S
the file at the end: a complete result
temporary files left: 0
