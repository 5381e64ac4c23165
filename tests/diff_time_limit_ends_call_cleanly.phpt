--TEST--
quorva_diff and quorva_patch: the time limit passed during a long call ends it with the host's ordinary error before the hard limit, with every target as it was and nothing left beside it
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
// A thread-safe PHP on Linux counts the limit on the wall clock, which the workers
// shorten below any limit that inputs of a test's size could reach.
if (PHP_ZTS) die("skip the time limit counts wall-clock time on a thread-safe PHP");
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
// A diff of these takes several seconds of CPU time on every core; the patch of
// 32 MiB of noise takes about two seconds of CPU time to decompress.
file_put_contents("$dir/old", noise(8 << 20, 1));
file_put_contents("$dir/new", noise(8 << 20, 2));
file_put_contents("$dir/tiny", 'x');
file_put_contents("$dir/large", noise(32 << 20, 3));
quorva_diff("$dir/tiny", "$dir/large", "$dir/large.patch");

// The limit counts the CPU time of all the process's threads, and the hard limit
// one second after it ends the process; the call must end in between.
$cases = [
    'diff' => "quorva_diff('$dir/old', '$dir/new', '$dir/target');",
    'diff into its old file' => "quorva_diff('$dir/target', '$dir/new', '$dir/target');",
    'diff of strings' => "\$patch = quorva_diff_string(file_get_contents('$dir/old'), file_get_contents('$dir/new'));",
    'patch' => "quorva_patch('$dir/tiny', '$dir/target', '$dir/large.patch');",
    'patch of strings' => "\$new = quorva_patch_string('x', file_get_contents('$dir/large.patch'));",
];
foreach ($cases as $name => $call) {
    // The target holds a copy of the old file, so that a diff into it runs as long.
    copy("$dir/old", "$dir/target");
    $before = md5_file("$dir/target");
    file_put_contents("$dir/child.php", <<<PHP
<?php
register_shutdown_function(function () {
    echo "\\nshutdown ran\\n";
});
set_time_limit(1);
$call
echo "\\nnot reached\\n";
PHP);
    $command = child_php("$dir/child.php", [], ['memory_limit' => '-1', 'hard_timeout' => '1']);
    exec("$command 2>&1", $output, $status);
    $said = preg_replace('/ in \S+ on line \d+/', '', implode(' / ', array_filter($output, 'strlen')));
    unset($output);
    clearstatcache();
    printf("%s: exit %d; %s\n  target %s; left beside it: %d\n", $name, $status, $said,
        md5_file("$dir/target") === $before ? 'as it was' : 'changed', count(glob("$dir/.*quorva*")));
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
diff: exit 255; Fatal error: Maximum execution time of 1 second exceeded / shutdown ran
  target as it was; left beside it: 0
diff into its old file: exit 255; Fatal error: Maximum execution time of 1 second exceeded / shutdown ran
  target as it was; left beside it: 0
diff of strings: exit 255; Fatal error: Maximum execution time of 1 second exceeded / shutdown ran
  target as it was; left beside it: 0
patch: exit 255; Fatal error: Maximum execution time of 1 second exceeded / shutdown ran
  target as it was; left beside it: 0
patch of strings: exit 255; Fatal error: Maximum execution time of 1 second exceeded / shutdown ran
  target as it was; left beside it: 0
