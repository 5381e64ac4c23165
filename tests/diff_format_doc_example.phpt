--TEST--
quorva_diff_string: the worked example of doc/format.md is byte for byte what the module writes, and its trailer's fields are what hash() and crc32() give
--EXTENSIONS--
quorva
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$doc = file_get_contents(__DIR__ . '/../doc/format.md');
$example = substr($doc, strpos($doc, '## Worked example'));
preg_match('/```\n(.*?)```/s', $example, $block);
// Each line of bytes starts with two spaces and ends with its comment, if any.
preg_match_all('/^  ((?:[0-9A-F]{2} ?)+)/m', $block[1], $lines);
$documented = hex2bin(str_replace(' ', '', implode('', $lines[1])));
$old = "hello, world\n";
$new = "hello, quorva world\n";
$patch = quorva_diff_string($old, $new);
var_dump(strlen($documented), $documented === $patch);
var_dump(substr($patch, -TRAILER_SIZE) === trailer_bytes($old, $new));
var_dump(quorva_patch_string($old, $documented) === $new);
?>
--EXPECT--
int(161)
bool(true)
bool(true)
bool(true)
