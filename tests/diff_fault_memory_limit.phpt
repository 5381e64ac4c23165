--TEST--
quorva_diff: the memory limit reached while reading either input or inside the delta ends the request; the inputs stay as they were
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
file_put_contents("$dir/child.php", '<?php quorva_diff($argv[1], $argv[2], $argv[3]); echo "not reached";');
$large = str_repeat("\xAB", 24 << 20);
// 3 MiB each: the inputs fit, the suffix array of 4 bytes per old byte on top of
// them does not.
$medium = noise(3 << 20, 3);

// Each case: the old and the new file's bytes. The diff file is opened, and its
// header written, only once both inputs are read; what was written of it stays.
$cases = [
    'reading the old file' => [$large, 'the new text'],
    'reading the new file' => ['the old text', $large],
    'inside the delta' => [$medium, strrev($medium)],
];
foreach ($cases as $name => [$old, $new]) {
    file_put_contents("$dir/old", $old);
    file_put_contents("$dir/new", $new);
    file_put_contents("$dir/case.patch", 'precious');
    echo "$name: ", child_output(child_php("$dir/child.php", ["$dir/old", "$dir/new", "$dir/case.patch"], ['memory_limit' => '16M'])), "\n";
    clearstatcache();
    $patch = file_get_contents("$dir/case.patch");
    printf("  inputs kept: %s; diff file: %s\n",
        var_export(file_get_contents("$dir/old") === $old && file_get_contents("$dir/new") === $new, true),
        $patch === 'precious' ? 'untouched' : ($patch === patch_header(strlen($new)) ? 'the header alone' : strlen($patch) . ' bytes'));
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
reading the old file: Fatal error: Allowed memory size exhausted
  inputs kept: true; diff file: untouched
reading the new file: Fatal error: Allowed memory size exhausted
  inputs kept: true; diff file: untouched
inside the delta: Fatal error: Allowed memory size exhausted
  inputs kept: true; diff file: the header alone
