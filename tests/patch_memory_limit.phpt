--TEST--
quorva_patch: a new size beyond the memory limit is written out as it comes where the new file is replaced whole, and otherwise ends the request with the host's fatal error before the new file is touched
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
if (getenv('USE_ZEND_ALLOC') === '0') die('skip needs the Zend memory manager, which enforces the limit');
?>
--INI--
memory_limit=16M
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
file_put_contents("$dir/old", 'ABCDEFGH');
// The largest size the header can hold: the buffer of size + 1 bytes must not wrap
// around to a small request.
file_put_contents("$dir/case.patch", patch_file(PHP_INT_MAX, record('', 'x', 0)));
// A local new file replaced whole takes only a window of the data in memory: the
// body's end refuses the size, and nothing of the replacement is left.
try {
    quorva_patch("$dir/old", "$dir/new", "$dir/case.patch");
} catch (QuorvaException $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
clearstatcache();
echo "replaced file exists: ", var_export(file_exists("$dir/new"), true), "; left in the folder: ",
    count(array_diff(scandir($dir), ['.', '..', 'old', 'case.patch'])), "\n";
// A new file behind another wrapper is written only once all the data are there,
// so their whole size is asked of the memory limit first.
register_shutdown_function(function () use ($dir) {
    clearstatcache();
    echo "\nnew file exists: ", var_export(file_exists("$dir/new.gz"), true), "\n";
});
quorva_patch("$dir/old", "compress.zlib://$dir/new.gz", "$dir/case.patch");
echo "not reached\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECTF--
QuorvaDamagedPatchException: Failed to apply diff data
replaced file exists: false; left in the folder: 0

Fatal error: Allowed memory size of %d bytes exhausted%s(tried to allocate 9223372036854775808 bytes) in %s on line %d

new file exists: false
