--TEST--
quorva_diff: ordinary files of 4 MiB are diffed within a memory limit of 5 x old + 2 x new + 8 MiB, whatever the number of cores
--EXTENSIONS--
quorva
--SKIPIF--
<?php
if (getenv('USE_ZEND_ALLOC') === '0') die('skip needs the Zend memory manager, which enforces the limit');
?>
--INI--
memory_limit=36M
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
// Random data edited every 64 KiB, with 4 KiB inserted: no runs or repeats.
mt_srand(9);
$old = random_bytes(4 << 20);
$new = $old;
for ($at = 1000; $at < strlen($new); $at += 65536) {
    $new[$at] = chr(mt_rand(0, 255));
}
$new = substr($new, 0, 1 << 20) . random_bytes(4096) . substr($new, 1 << 20, -4096);
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", $new);
$expected = md5($new);
unset($old, $new);
quorva_diff("$dir/old", "$dir/new", "$dir/case.patch");
quorva_patch("$dir/old", "$dir/rebuilt", "$dir/case.patch");
var_dump(md5_file("$dir/rebuilt") === $expected);
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
bool(true)
