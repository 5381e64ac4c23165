--TEST--
Module: named arguments in any order reach their declared positions; unknown names are refused
--EXTENSIONS--
quorva
--FILE--
<?php
$dir = __DIR__ . '/module-named-' . getmypid();
// Each message names one path, so it shows which argument arrived where.
$calls = [
    'patch: diff_file first' => fn() => quorva_patch(diff_file: "$dir/d", new_file: "$dir/n", old_file: "$dir/o"),
    'diff: new_file first' => fn() => quorva_diff(new_file: "$dir/n", diff_file: "$dir/d", old_file: "$dir/o"),
    'unknown name' => fn() => quorva_diff(old_file: 'a', new_file: 'b', patch_file: 'c'),
];
foreach ($calls as $label => $call) {
    try {
        $call();
    } catch (Throwable $e) {
        echo $label, ': ', get_class($e), ': ', str_replace($dir, 'DIR', $e->getMessage()), "\n";
    }
}
?>
--EXPECT--
patch: diff_file first: QuorvaFileException: Cannot open diff file "DIR/d" in read mode
diff: new_file first: QuorvaFileException: Failed to open the old file "DIR/o"
unknown name: Error: Unknown named parameter $patch_file
