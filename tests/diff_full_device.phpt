--TEST--
quorva_diff: write errors on a full device throw, the body's or the closing one, also where only the close of a wrapper's stream writes, and the host prints nothing
--EXTENSIONS--
quorva
--SKIPIF--
<?php
if (!is_writable('/dev/full')) die('skip needs /dev/full');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
file_put_contents("$dir/old", 'the old text');
file_put_contents("$dir/small", 'the new text');
// Incompressible and larger than the stdio buffer, so the write fails while the
// body is still being written.
file_put_contents("$dir/large", random_bytes(1200000));

foreach (['small', 'large'] as $new) {
    echo "$new: ", outcome(fn() => quorva_diff("$dir/old", "$dir/$new", '/dev/full')), "\n";
}
// The gzip stream keeps a small patch until it is closed.
echo 'small, through compress.zlib://: ', outcome(fn() => quorva_diff("$dir/old", "$dir/small", 'compress.zlib:///dev/full')), "\n";
var_dump(error_get_last());
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
small: Failed to complete writing data to the diff file (bz2err=-6)
large: Failed to create diff data
small, through compress.zlib://: Failed to complete writing data to the diff file (bz2err=-6)
NULL
