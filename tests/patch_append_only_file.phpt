--TEST--
quorva_patch and quorva_diff refuse an append-only or immutable file as PHP's own write does, and leave it as it was
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
$probe = scratch_dir() . '/probe';
touch($probe);
exec('chattr +a ' . escapeshellarg($probe) . ' 2>/dev/null', $unused, $status);
exec('chattr -a ' . escapeshellarg($probe) . ' 2>/dev/null');
remove_scratch_dir();
if ($status !== 0) die('skip needs chattr +a on the temporary directory (root)');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
file_put_contents("$dir/old", 'ABCDEFGH');
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));

// The system lets nobody, root included, empty or remove such a file, nor rename
// another over it.
foreach (['+a' => 'append-only', '+i' => 'immutable'] as $flag => $kind) {
    file_put_contents("$dir/target", 'precious');
    exec("chattr $flag " . escapeshellarg("$dir/target"));
    $patch = outcome(fn() => quorva_patch("$dir/old", "$dir/target", "$dir/case.patch"));
    $diff = outcome(fn() => quorva_diff("$dir/old", "$dir/old", "$dir/target"));
    $php = @file_put_contents("$dir/target", 'written') === false ? 'refused' : 'written';
    clearstatcache();
    echo str_replace($dir, '<dir>', "$kind: patch: $patch; diff: $diff\n"), '  PHP writes it: ', $php,
        '; it holds ', var_export(file_get_contents("$dir/target"), true), ', left beside it: ', count(leftovers("$dir/target")), "\n";
    exec("chattr -ai " . escapeshellarg("$dir/target"));
}
error_clear_last();
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
exec('chattr -ai ' . escapeshellarg(scratch_dir() . '/target') . ' 2>/dev/null');
remove_scratch_dir();
?>
--EXPECT--
append-only: patch: Failed to create the new file "<dir>/target"; diff: Cannot open the diff file "<dir>/target" in write mode
  PHP writes it: refused; it holds 'precious', left beside it: 0
immutable: patch: Failed to create the new file "<dir>/target"; diff: Cannot open the diff file "<dir>/target" in write mode
  PHP writes it: refused; it holds 'precious', left beside it: 0
