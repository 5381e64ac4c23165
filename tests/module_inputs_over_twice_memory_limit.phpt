--TEST--
quorva_diff and quorva_patch: an input far over the memory limit ends the request with the host's ordinary memory error, as reading it in PHP would: shutdown functions run and no file changes
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if (!extension_loaded('zlib')) die('skip needs zlib for a stream that does not tell its size');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
file_put_contents("$dir/child.php", '<?php
register_shutdown_function(function () { echo "shutdown function ran\n"; });
$argv[1]($argv[2], $argv[3], $argv[4]);
echo "not reached\n";');
// 40 MiB under a limit of 16M: more than twice the limit, which the host does not
// let a request pass even for a moment. The compressed copy is read through a
// stream that does not promise its size, so its buffer grows as it is read.
$large = str_repeat("\xAB", 40 << 20);
file_put_contents("$dir/large", $large);
file_put_contents("$dir/large.gz", gzencode($large, 1));
unset($large);
file_put_contents("$dir/small", 'the small text');
file_put_contents("$dir/small.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));

// Each case: the function, the old file, the new file (or the file patched), the
// diff file.
$cases = [
    'diff, old file over' => ['quorva_diff', 'large', 'small', 'case.patch'],
    'diff, new file over' => ['quorva_diff', 'small', 'large', 'case.patch'],
    'diff, new file over, growing' => ['quorva_diff', 'small', 'compress.zlib://' . "$dir/large.gz", 'case.patch'],
    'patch, old file over' => ['quorva_patch', 'large', 'case.new', 'small.patch'],
];
foreach ($cases as $name => [$function, $old, $new, $diff]) {
    file_put_contents("$dir/case.patch", 'precious');
    file_put_contents("$dir/case.new", 'precious');
    $path = fn($file) => str_contains($file, '://') ? $file : "$dir/$file";
    $command = child_php("$dir/child.php", [$function, $path($old), $path($new), $path($diff)], ['memory_limit' => '16M']);
    exec("$command 2>&1", $lines, $status);
    echo "$name: exit $status\n  ", child_output("$command"), "\n";
    clearstatcache();
    printf("  diff file: %s; new file: %s; left beside them: %d\n",
        file_get_contents("$dir/case.patch") === 'precious' ? 'untouched' : 'changed',
        file_get_contents("$dir/case.new") === 'precious' ? 'untouched' : 'changed', count(glob("$dir/.*quorva*")));
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
diff, old file over: exit 255
  Fatal error: Allowed memory size exhausted
shutdown function ran
  diff file: untouched; new file: untouched; left beside them: 0
diff, new file over: exit 255
  Fatal error: Allowed memory size exhausted
shutdown function ran
  diff file: untouched; new file: untouched; left beside them: 0
diff, new file over, growing: exit 255
  Fatal error: Allowed memory size exhausted
shutdown function ran
  diff file: untouched; new file: untouched; left beside them: 0
patch, old file over: exit 255
  Fatal error: Allowed memory size exhausted
shutdown function ran
  diff file: untouched; new file: untouched; left beside them: 0
