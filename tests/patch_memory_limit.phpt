--TEST--
quorva_patch: a new size beyond the memory limit ends the request with the host's fatal error before the new file is touched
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
register_shutdown_function(function () use ($dir) {
    clearstatcache();
    echo "\nnew file exists: ", var_export(file_exists("$dir/new"), true), "\n";
});
quorva_patch("$dir/old", "$dir/new", "$dir/case.patch");
echo "not reached\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECTF--
Fatal error: Allowed memory size of %d bytes exhausted%s(tried to allocate 9223372036854775808 bytes) in %s on line %d

new file exists: false
