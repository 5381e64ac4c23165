--TEST--
quorva_diff: the memory limit reached while reading either input or inside the delta ends the request; the inputs and the diff file stay as they were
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

// Each case: the old and the new file's bytes, and the diff file's name. The diff
// file is written beside its name, which it replaces only once complete, so a
// request that ends meanwhile leaves it as it was, even where it is an input.
$cases = [
    'reading the old file' => [$large, 'the new text', 'case.patch'],
    'reading the new file' => ['the old text', $large, 'case.patch'],
    'inside the delta' => [$medium, strrev($medium), 'case.patch'],
    'inside the delta, into the old file' => [$medium, strrev($medium), 'old'],
];
foreach ($cases as $name => [$old, $new, $diff]) {
    file_put_contents("$dir/old", $old);
    file_put_contents("$dir/new", $new);
    file_put_contents("$dir/case.patch", 'precious');
    echo "$name: ", child_output(child_php("$dir/child.php", ["$dir/old", "$dir/new", "$dir/$diff"], ['memory_limit' => '16M'])), "\n";
    clearstatcache();
    printf("  inputs kept: %s; diff file: %s; left beside it: %d\n",
        var_export(file_get_contents("$dir/old") === $old && file_get_contents("$dir/new") === $new, true),
        file_get_contents("$dir/case.patch") === 'precious' ? 'untouched' : 'changed', count(glob("$dir/.*quorva*")));
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
reading the old file: Fatal error: Allowed memory size exhausted
  inputs kept: true; diff file: untouched; left beside it: 0
reading the new file: Fatal error: Allowed memory size exhausted
  inputs kept: true; diff file: untouched; left beside it: 0
inside the delta: Fatal error: Allowed memory size exhausted
  inputs kept: true; diff file: untouched; left beside it: 0
inside the delta, into the old file: Fatal error: Allowed memory size exhausted
  inputs kept: true; diff file: untouched; left beside it: 0
