--TEST--
quorva_diff: a memory limit that refuses the structures a long run needs ends the request at once with the host's error, the same way every time, and leaves the diff file as it was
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
// 8 MiB of zeros with one byte changed: the inputs and the suffix array fit in the
// limit, the structures for the run do not, and without them the diff would run
// for minutes. Whether they are asked for does not hang on the threads' timing, so
// every run ends the same way.
$old = str_repeat("\0", 8 << 20);
$new = $old;
$new[4 << 20] = "\1";
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", $new);
foreach (['case.patch', 'old'] as $diff) {
    for ($run = 1; $run <= 3; ++$run) {
        if ($diff !== 'old') {
            file_put_contents("$dir/$diff", 'precious');
        }
        $output = child_output(child_php("$dir/child.php", ["$dir/old", "$dir/new", "$dir/$diff"], ['memory_limit' => '100M']));
        clearstatcache();
        printf("%s, run %d: %s\n  diff file: %s; left beside it: %d\n", $diff, $run, $output,
            file_get_contents("$dir/$diff") === ($diff === 'old' ? $old : 'precious') ? 'untouched' : 'changed',
            count(glob("$dir/.*quorva*")));
    }
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
case.patch, run 1: Fatal error: Allowed memory size exhausted
  diff file: untouched; left beside it: 0
case.patch, run 2: Fatal error: Allowed memory size exhausted
  diff file: untouched; left beside it: 0
case.patch, run 3: Fatal error: Allowed memory size exhausted
  diff file: untouched; left beside it: 0
old, run 1: Fatal error: Allowed memory size exhausted
  diff file: untouched; left beside it: 0
old, run 2: Fatal error: Allowed memory size exhausted
  diff file: untouched; left beside it: 0
old, run 3: Fatal error: Allowed memory size exhausted
  diff file: untouched; left beside it: 0
