--TEST--
quorva_diff: the diff file may be the old or the new file, since both are read whole before it is written
--EXTENSIONS--
quorva
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
$old = str_repeat('The old version of the text. ', 50);
$new = str_repeat('The new version of the text! ', 50);

foreach (['old file' => 'old', 'new file' => 'new'] as $name => $replaced) {
    file_put_contents("$dir/old", $old);
    file_put_contents("$dir/new", $new);
    file_put_contents("$dir/old-copy", $old);
    echo "diff file = $name: ", outcome(fn() => quorva_diff("$dir/old", "$dir/new", "$dir/$replaced")), ', ';
    echo str_starts_with(file_get_contents("$dir/$replaced"), 'TAMBRIL/QUORVA43') ? 'now a patch' : 'NOT a patch', ', ';
    echo outcome(fn() => quorva_patch("$dir/old-copy", "$dir/result", "$dir/$replaced")), ', ';
    echo file_get_contents("$dir/result") === $new ? 'rebuilds the new file' : 'WRONG RESULT', "\n";
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
diff file = old file: ok, now a patch, ok, rebuilds the new file
diff file = new file: ok, now a patch, ok, rebuilds the new file
