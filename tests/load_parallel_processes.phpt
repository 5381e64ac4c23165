--TEST--
Load: 16 processes at once each create and apply 25 patches of their own files, and every result matches its hash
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
// Each worker makes its own pairs (an old file and an edited copy of it, of sizes
// that differ from pair to pair), patches one into the other, and prints, for each
// pair, the result's path and the hash the result must have.
file_put_contents("$dir/worker.php", '<?php
[, $worker, $dir] = $argv;
mt_srand(1000 + (int) $worker);
for ($pair = 0; $pair < 25; $pair++) {
    $old = "";
    for ($i = mt_rand(2000, 64000); $i > 0; $i--) {
        $old .= pack("N", mt_rand(0, 255) < 200 ? mt_rand(0, 15) : mt_rand());
    }
    $new = $old;
    for ($edit = mt_rand(1, 40); $edit > 0; $edit--) {
        $at = mt_rand(0, strlen($new));
        $new = substr($new, 0, $at) . str_repeat(chr(mt_rand(0, 255)), mt_rand(0, 300)) . substr($new, $at + mt_rand(0, 300));
    }
    $base = "$dir/w$worker-$pair";
    file_put_contents("$base.old", $old);
    file_put_contents("$base.new", $new);
    try {
        quorva_diff("$base.old", "$base.new", "$base.patch");
        quorva_patch("$base.old", "$base.result", "$base.patch");
    } catch (QuorvaException $e) {
        echo "$base: ", $e->getMessage(), "\n";
    }
    echo "$base.result ", md5($new), "\n";
}');

$workers = [];
for ($worker = 0; $worker < 16; $worker++) {
    $workers[] = proc_open(child_php_argv("$dir/worker.php", [$worker, $dir]), [1 => ['pipe', 'w'], 2 => ['redirect', 1]], $pipes);
    $outputs[] = $pipes[1];
}
$checked = 0;
$wrong = [];
foreach ($workers as $worker => $process) {
    foreach (explode("\n", trim(stream_get_contents($outputs[$worker]))) as $line) {
        [$result, $hash] = explode(' ', $line, 2) + [1 => ''];
        $checked++;
        if (!is_file($result) || md5_file($result) !== $hash) {
            $wrong[] = str_replace($dir, '<dir>', $line);
        }
    }
    fclose($outputs[$worker]);
    proc_close($process);
}
echo "results checked: $checked\n";
echo 'wrong: ', $wrong ? implode("\n", $wrong) : 'none', "\n";
echo 'temporary files left: ', count(glob("$dir/.*quorva-*")), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
results checked: 400
wrong: none
temporary files left: 0
