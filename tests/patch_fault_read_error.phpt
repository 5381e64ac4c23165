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
// A body of several MiB, which is decompressed on a worker thread.
file_put_contents("$dir/large", noise(3 << 20, 2));
quorva_diff("$dir/old", "$dir/large", "$dir/large.patch");

// The function, its three paths, the file that fails, and from which byte on.
$calls = [
    'patch, old file' => ['quorva_patch', 'old', 'target', 'good.patch', 'old', 32768],
    'patch, header' => ['quorva_patch', 'old', 'target', 'good.patch', 'good.patch', 10],
    'patch, body' => ['quorva_patch', 'old', 'target', 'good.patch', 'good.patch', 40],
    'patch, large body' => ['quorva_patch', 'old', 'target', 'large.patch', 'large.patch', 32768],
    'diff, old file' => ['quorva_diff', 'old', 'new', 'target', 'old', 32768],
    'diff, new file' => ['quorva_diff', 'old', 'new', 'target', 'new', 32768],
];
foreach ($calls as $name => [$function, $first, $second, $third, $faulty, $offset]) {
    foreach (['eio', 'short'] as $kind) {
        file_put_contents("$dir/target", 'precious');
        $env = sprintf('LD_PRELOAD=%s QUORVA_FAULT_PATH=%s QUORVA_FAULT_OFFSET=%d QUORVA_FAULT_KIND=%s ',
            escapeshellarg($shim), escapeshellarg("$dir/$faulty"), $offset, $kind);
        $output = child_output($env . child_php("$dir/child.php", [$function, "$dir/$first", "$dir/$second", "$dir/$third"]));
        printf("%-17s %-6s %s; target %s\n", $name, $kind, str_replace($dir, 'DIR', $output),
            file_get_contents("$dir/target") === 'precious' ? 'untouched' : 'CHANGED');
    }
}
// The shim itself lets a good read through, by read(2) and by fread(3).
foreach (['old', 'large.patch'] as $faulty) {
    file_put_contents("$dir/target", 'precious');
    $env = sprintf('LD_PRELOAD=%s QUORVA_FAULT_PATH=%s QUORVA_FAULT_OFFSET=100000000 ', escapeshellarg($shim), escapeshellarg("$dir/$faulty"));
    echo "no fault within $faulty: ", child_output($env . child_php("$dir/child.php", ['quorva_patch', "$dir/old", "$dir/target", "$dir/large.patch"])),
        file_get_contents("$dir/target") === file_get_contents("$dir/large") ? ', exact' : ', WRONG', "\n";
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
patch, old file   eio    Failed to open the old file "DIR/old"; target untouched
patch, old file   short  Failed to open the old file "DIR/old"; target untouched
patch, header     eio    Failed to read data from the diff file; target untouched
patch, header     short  The diff file is corrupted (missing header information); target untouched
patch, body       eio    Failed to apply diff data; target untouched
patch, body       short  Failed to apply diff data; target untouched
patch, large body eio    Failed to apply diff data; target untouched
patch, large body short  Failed to apply diff data; target untouched
diff, old file    eio    Failed to open the old file "DIR/old"; target untouched
diff, old file    short  Failed to open the old file "DIR/old"; target untouched
diff, new file    eio    Failed to open the new file "DIR/new"; target untouched
diff, new file    short  Failed to open the new file "DIR/new"; target untouched
no fault within old: ok, exact
no fault within large.patch: ok, exact
