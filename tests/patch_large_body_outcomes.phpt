--TEST--
quorva_patch: a body of several MiB, decompressed while the old file is read, gives the same results and failures as a small one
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
$old = noise(3 << 20, 5);
$new = substr_replace($old, noise(1 << 20, 6), 1 << 20, 0);
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", $new);
quorva_diff("$dir/old", "$dir/new", "$dir/good.patch");
$good = file_get_contents("$dir/good.patch");
$late = $good;
$late[strlen($late) - 5000] = chr(ord($late[strlen($late) - 5000]) ^ 0x20);
file_put_contents("$dir/late.patch", $late);
file_put_contents("$dir/short.patch", substr(without_trailer($good), 0, -1));
file_put_contents("$dir/short-trailer.patch", substr($good, 0, -1));
$other_new = $new;
$other_new[strlen($other_new) - 1] = chr(ord($other_new[strlen($other_new) - 1]) ^ 1);
file_put_contents("$dir/other-new.patch", without_trailer($good) . trailer_bytes($old, $other_new));
file_put_contents("$dir/long.patch", substr($good, 0, 16) . int64_bytes(strlen($new) - 1) . substr($good, 24));
mkdir("$dir/directory");
file_put_contents("$dir/child.php", '<?php
try { quorva_patch($argv[1], $argv[2], $argv[3]); echo "ok"; } catch (QuorvaException $e) { echo $e->getMessage(); }');

// The old file, the patch, and the memory limit.
$cases = [
    'intact' => ['old', 'good.patch', '-1'],
    'a damaged late block' => ['old', 'late.patch', '-1'],
    'the stream cut short by a byte' => ['old', 'short.patch', '-1'],
    'the trailer cut short by a byte' => ['old', 'short-trailer.patch', '-1'],
    'a size one short' => ['old', 'long.patch', '-1'],
    'a trailer made for other new data' => ['old', 'other-new.patch', '-1'],
    'an old file that does not open' => ['directory', 'good.patch', '-1'],
    'the memory limit while the old file is read' => ['old', 'good.patch', '4M'],
];
foreach ($cases as $name => [$old_name, $patch, $limit]) {
    file_put_contents("$dir/target", 'precious');
    $output = child_output(child_php("$dir/child.php", ["$dir/$old_name", "$dir/target", "$dir/$patch"], ['memory_limit' => $limit]));
    $target = file_get_contents("$dir/target");
    // The new file is written beside the target while the body is replayed: nothing
    // of it may stay there after a failure.
    printf("%-44s %s; target %s, %d left beside it\n", $name, str_replace($dir, 'DIR', $output),
        $target === 'precious' ? 'untouched' : ($target === $new ? 'exact' : 'WRONG'), count(leftovers("$dir/target")));
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
intact                                       ok; target exact, 0 left beside it
a damaged late block                         Failed to apply diff data; target untouched, 0 left beside it
the stream cut short by a byte               Failed to apply diff data; target untouched, 0 left beside it
the trailer cut short by a byte              The diff file is corrupted (invalid trailer information); target untouched, 0 left beside it
a size one short                             Failed to apply diff data; target untouched, 0 left beside it
a trailer made for other new data            The patched data does not match the diff file "DIR/other-new.patch"; target untouched, 0 left beside it
an old file that does not open               Failed to open the old file "DIR/directory"; target untouched, 0 left beside it
the memory limit while the old file is read  Fatal error: Allowed memory size exhausted; target untouched, 0 left beside it
