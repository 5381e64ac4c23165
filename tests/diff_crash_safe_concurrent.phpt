--TEST--
quorva_diff: two processes writing patches into one diff file at once always leave a valid patch, since each replaces the name only when complete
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

// Two processes write patches of their own new files into one diff file, again
// and again; after each of its own, each checks that the file holds a patch that
// rebuilds one of the two.
$old = noise(64 << 10, 3);
file_put_contents("$dir/old", $old);
$hashes = [];
foreach (['a', 'b'] as $seed => $name) {
    $new = substr($old, 0, 20000) . noise(10000 + 5000 * $seed, 4 + $seed) . substr($old, 30000);
    file_put_contents("$dir/$name", $new);
    $hashes[] = md5($new);
}
file_put_contents("$dir/writer.php", '<?php
[, $old, $new, $shared, $result, $hashes] = $argv;
$bad = 0;
for ($round = 0; $round < 100; $round++) {
    quorva_diff($old, $new, $shared);
    try {
        quorva_patch($old, $result, $shared);
        $bad += in_array(md5_file($result), explode(",", $hashes), true) ? 0 : 1;
    } catch (QuorvaException $e) {
        $bad++;
    }
}
echo "100 rounds, patches that did not rebuild one of the files: $bad\n";');
$writers = [];
foreach (['a', 'b'] as $name) {
    $writers[$name] = proc_open(child_php_argv("$dir/writer.php", ["$dir/old", "$dir/$name", "$dir/shared.patch",
        "$dir/result-$name", implode(',', $hashes)]), [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes[$name]);
}
foreach ($writers as $name => $writer) {
    echo "writer $name: ", trim(stream_get_contents($pipes[$name][1]) . stream_get_contents($pipes[$name][2])), "\n";
    proc_close($writer);
}
echo 'left beside the diff file: ', count(leftovers("$dir/shared.patch")), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
writer a: 100 rounds, patches that did not rebuild one of the files: 0
writer b: 100 rounds, patches that did not rebuild one of the files: 0
left beside the diff file: 0
