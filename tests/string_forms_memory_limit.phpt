--TEST--
quorva_diff_string and quorva_patch_string: their memory counts against the memory limit, and passing it is the host's fatal error, also for a hostile new size
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
file_put_contents("$dir/hostile.patch", patch_file(1 << 40, record('', 'x', 0)));
file_put_contents("$dir/child.php", '<?php
$old = str_repeat(random_bytes(1 << 16), 48); // 3 MiB
$case = $argv[1];
try {
    if ($case === "diff") {
        echo strlen(quorva_diff_string($old, strrev($old))) > 0 ? "made" : "empty";
    } elseif ($case === "hostile size") {
        quorva_patch_string($old, file_get_contents($argv[2]));
    } else {
        $patch = quorva_diff_string($old, $old . "x");
        echo quorva_patch_string($old, $patch) === $old . "x" ? "rebuilt" : "WRONG";
    }
} catch (QuorvaException $e) {
    echo $e->getMessage();
}');
// The case, and the memory limit.
$cases = [
    ['diff', '128M'],
    ['diff', '16M'],
    ['patch', '64M'],
    ['hostile size', '64M'],
    ['hostile size', '-1'],
];
foreach ($cases as [$case, $limit]) {
    $output = child_output(child_php("$dir/child.php", [$case, "$dir/hostile.patch"], ['memory_limit' => $limit]));
    printf("%-13s %-5s %s\n", $case, $limit, $output);
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
diff          128M  made
diff          16M   Fatal error: Allowed memory size exhausted
patch         64M   rebuilt
hostile size  64M   Fatal error: Allowed memory size exhausted
hostile size  -1    Failed to apply diff data
