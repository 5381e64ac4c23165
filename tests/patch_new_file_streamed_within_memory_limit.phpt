--TEST--
quorva_patch: a new file replaced whole is written as the records are replayed, so that the call holds the old data and a few MiB of the new, whatever the new size
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
if (getenv('USE_ZEND_ALLOC') === '0') die('skip needs the Zend memory manager, which enforces the limit');
?>
--INI--
memory_limit=-1
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
// 4 MiB of old data that grow to 40 MiB: the old data repeated, then changed in
// places, so that the patch is small and the new data large.
$old = random_bytes(4 << 20);
$new = str_repeat($old, 10);
for ($at = 0; $at < strlen($new); $at += 65536) {
    $new[$at] = chr(ord($new[$at]) ^ 0x5A);
}
file_put_contents("$dir/old", $old);
file_put_contents("$dir/case.patch", quorva_diff_string($old, $new));
$new_hash = hash('xxh128', $new);
$new_size = strlen($new);
unset($new);
// Well under the new size: building the new data in memory would pass the limit.
$limit = strlen($old) + (24 << 20);
unset($old);
ini_set('memory_limit', (string) (memory_get_usage(true) + $limit));
quorva_patch("$dir/old", "$dir/new", "$dir/case.patch");
clearstatcache();
echo 'rebuilt: ', var_export(filesize("$dir/new") === $new_size && hash_file('xxh128', "$dir/new") === $new_hash, true), "\n";
echo 'left beside it: ', count(array_diff(scandir($dir), ['.', '..', 'old', 'new', 'case.patch'])), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
rebuilt: true
left beside it: 0
