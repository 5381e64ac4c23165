--TEST--
quorva_patch and quorva_diff: a read error or an early end of an input file on a failing disk is a failure, and nothing is written
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if (PHP_OS_FAMILY !== 'Linux') die('skip needs a preloaded read shim and /proc/self/fd');
if (!shell_exec('command -v cc')) die('skip needs a C compiler for the read shim');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = realpath(scratch_dir());
$shim = "$dir/read_fault_shim.so";
shell_exec('cc -shared -fPIC -O1 -o ' . escapeshellarg($shim) . ' ' . escapeshellarg(__DIR__ . '/read_fault_shim.c') . ' -ldl 2>&1');
file_put_contents("$dir/child.php", '<?php
try { $argv[1]($argv[2], $argv[3], $argv[4]); echo "ok"; } catch (QuorvaException $e) { echo $e->getMessage(); }');

$old = noise(64 << 10, 1);
$new = substr_replace($old, 'changed', 40000, 7);
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", $new);
quorva_diff("$dir/old", "$dir/new", "$dir/good.patch");

// The function, its three paths, and the file that fails from byte 32,768 on.
$calls = [
    'patch, old file' => ['quorva_patch', 'old', 'target', 'good.patch', 'old'],
    'diff, old file' => ['quorva_diff', 'old', 'new', 'target', 'old'],
    'diff, new file' => ['quorva_diff', 'old', 'new', 'target', 'new'],
];
foreach ($calls as $name => [$function, $first, $second, $third, $faulty]) {
    foreach (['eio', 'short'] as $kind) {
        file_put_contents("$dir/target", 'precious');
        $env = sprintf('LD_PRELOAD=%s QUORVA_FAULT_PATH=%s QUORVA_FAULT_OFFSET=32768 QUORVA_FAULT_KIND=%s ',
            escapeshellarg($shim), escapeshellarg("$dir/$faulty"), $kind);
        $output = child_output($env . child_php("$dir/child.php", [$function, "$dir/$first", "$dir/$second", "$dir/$third"]));
        printf("%-16s %-6s %s; target %s\n", $name, $kind, str_replace($dir, 'DIR', $output),
            file_get_contents("$dir/target") === 'precious' ? 'untouched' : 'CHANGED');
    }
}
// The shim itself lets a good read through.
file_put_contents("$dir/target", 'precious');
$env = sprintf('LD_PRELOAD=%s QUORVA_FAULT_PATH=%s QUORVA_FAULT_OFFSET=1000000 ', escapeshellarg($shim), escapeshellarg("$dir/old"));
echo 'no fault within the file: ', child_output($env . child_php("$dir/child.php", ['quorva_patch', "$dir/old", "$dir/target", "$dir/good.patch"])),
    file_get_contents("$dir/target") === $new ? ', exact' : ', WRONG', "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
patch, old file  eio    Failed to open the old file "DIR/old"; target untouched
patch, old file  short  Failed to open the old file "DIR/old"; target untouched
diff, old file   eio    Failed to open the old file "DIR/old"; target untouched
diff, old file   short  Failed to open the old file "DIR/old"; target untouched
diff, new file   eio    Failed to open the new file "DIR/new"; target untouched
diff, new file   short  Failed to open the new file "DIR/new"; target untouched
no fault within the file: ok, exact
