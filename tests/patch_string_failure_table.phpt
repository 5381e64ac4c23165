--TEST--
quorva_patch_string: each damaged or hostile patch throws its own fixed message, and the old data is left as it was
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$old = 'ABCDEFGH';
$body = record("\1\1\0", '--', 3) . record("\0\1!?", '', 0);
$good = patch_file(9, $body);
$stream = bzip2_compress($body, 9);
$cases = [
    'a patch written by hand' => $good,
    'empty' => '',
    '23 bytes' => substr($good, 0, 23),
    'wrong 16th magic byte' => 'TAMBRIL/QUORVA44' . substr($good, 16),
    'negative new size' => patch_header(-9) . $stream,
    'header alone with a positive size' => patch_header(9),
    'header alone with size 0' => patch_header(0),
    'body not bzip2' => patch_header(9) . str_repeat('not bzip2 ', 8),
    'bzip2 stream cut short' => patch_header(9) . substr($stream, 0, -6),
    'bzip2 data damaged' => patch_header(9) . substr_replace($stream, 'XXXX', 20, 4),
    'records end before the new size' => patch_file(12, $body),
    'record passes the new size' => patch_file(7, $body),
    'records left over behind the new size' => patch_file(9, $body . record('', 'x', 0)),
    'negative diff length' => patch_file(9, record('', '', 0, -1)),
    'a second stream behind the first' => $good . $stream,
];
foreach ($cases as $name => $patch) {
    $copy = $old;
    $new = null;
    $result = outcome(function () use ($copy, $patch, &$new) {
        $new = quorva_patch_string($copy, $patch);
    });
    if ($new !== null) {
        $result .= ': ' . var_export($new, true);
    }
    printf("%-38s %s%s\n", $name, $result, $copy === $old ? '' : '; OLD DATA CHANGED');
}
?>
--EXPECT--
a patch written by hand                ok: 'BCC--GI!?'
empty                                  The diff data is corrupted (missing header information)
23 bytes                               The diff data is corrupted (missing header information)
wrong 16th magic byte                  The diff data is corrupted (invalid header information)
negative new size                      The diff data is corrupted (invalid length information)
header alone with a positive size      Failed to apply diff data
header alone with size 0               Failed to apply diff data
body not bzip2                         Failed to apply diff data
bzip2 stream cut short                 Failed to apply diff data
bzip2 data damaged                     Failed to apply diff data
records end before the new size        Failed to apply diff data
record passes the new size             Failed to apply diff data
records left over behind the new size  Failed to apply diff data
negative diff length                   Failed to apply diff data
a second stream behind the first       ok: 'BCC--GI!?'
