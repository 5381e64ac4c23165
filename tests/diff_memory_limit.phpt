--TEST--
quorva_diff: the working memory of the delta counts against the memory limit, and passing it is the host's fatal error
--EXTENSIONS--
quorva
--SKIPIF--
<?php
if (getenv('USE_ZEND_ALLOC') === '0') die('skip needs the Zend memory manager, which enforces the limit');
?>
--INI--
memory_limit=16M
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
// 3 MiB each: the inputs fit, the suffix array of 4 bytes per old byte on top of
// them does not.
$old = random_bytes(3 << 20);
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", strrev($old));
unset($old);
quorva_diff("$dir/old", "$dir/new", "$dir/case.patch");
echo "not reached\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECTF--
Fatal error: Allowed memory size of %d bytes exhausted%s(tried to allocate %d bytes) in %s on line %d
