--TEST--
quorva_patch: each failure throws its own message, and the new file is neither created nor touched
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
$dir = scratch_dir();
$old = "$dir/old";
file_put_contents($old, 'ABCDEFGH');
$body = record("\1\1\0", '--', 3) . record("\0\1!?", '', 0);
$good = patch_file(9, $body);
$stream = bzip2_compress($body, 9);
mkdir("$dir/a-directory");

// Each case: the patch file's bytes (null: no such file, a directory: its path), and
// the old file to use.
$cases = [
    'diff file missing' => [null, $old],
    'diff file a directory' => ["$dir/a-directory", $old],
    'diff file empty' => ['', $old],
    'diff file of 23 bytes' => [substr($good, 0, 23), $old],
    'wrong 16th magic byte' => ['TAMBRIL/QUORVA44' . substr($good, 16), $old],
    'negative new size' => [patch_header(-9) . $stream, $old],
    'sign bit and highest magnitude bit' => [PATCH_MAGIC . "\0\0\0\0\0\0\0\xC0" . $stream, $old],
    'corrupt header and old file missing' => ['TAMBRIL/QUORVA44' . substr($good, 16), "$dir/no-old"],
    'old file missing' => [$good, "$dir/no-old"],
    'old file a directory' => [$good, "$dir/a-directory"],
    'header alone with a positive size' => [patch_header(9), $old],
    'body not bzip2' => [patch_header(9) . str_repeat('not bzip2 ', 8), $old],
    'bzip2 stream cut short' => [patch_header(9) . substr($stream, 0, -6), $old],
    'bzip2 data damaged' => [patch_header(9) . substr_replace($stream, 'XXXX', 20, 4), $old],
    'records end before the new size' => [patch_file(12, $body), $old],
    'record passes the new size' => [patch_file(7, $body), $old],
    'negative diff length' => [patch_file(9, record('', '', 0, -1)), $old],
];

foreach ($cases as $name => [$patch, $old_file]) {
    $diff_file = "$dir/case.patch";
    if ($patch === null) {
        $diff_file = "$dir/no.patch";
    } elseif (is_string($patch) && str_starts_with($patch, $dir)) {
        $diff_file = $patch;
    } else {
        file_put_contents($diff_file, $patch);
    }
    $new = "$dir/new";
    $messages = [];
    $states = [];
    foreach ([null, 'precious'] as $before) {
        @unlink($new);
        if ($before !== null) {
            file_put_contents($new, $before);
        }
        $messages[] = outcome(fn() => quorva_patch($old_file, $new, $diff_file));
        $states[] = file_state($new);
    }
    $kept = $states === ['absent', "holds 'precious'"] ? 'not created, not touched' : implode(' / ', $states);
    echo str_pad("$name:", 38), str_replace($dir, '<dir>', implode(' / ', array_unique($messages))), "\n";
    echo str_pad('', 38), "new file $kept\n";
}

// Failures of the new file itself: nothing else about it changes.
$cases = [
    'new file in a missing directory' => "$dir/no-such-dir/new",
    'new file a directory' => "$dir/a-directory",
];
file_put_contents("$dir/case.patch", $good);
foreach ($cases as $name => $new) {
    echo str_pad("$name:", 38), str_replace($dir, '<dir>', outcome(fn() => quorva_patch($old, $new, "$dir/case.patch"))), "\n";
    echo str_pad('', 38), 'new file ', file_state($new) === (str_contains($new, 'no-such-dir') ? 'absent' : 'directory') ? 'unchanged' : 'changed', "\n";
}
clearstatcache();
var_dump(file_exists("$dir/no-such-dir"), scandir("$dir/a-directory") === ['.', '..']);
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
diff file missing:                    Cannot open diff file "<dir>/no.patch" in read mode
                                      new file not created, not touched
diff file a directory:                Failed to read data from the diff file
                                      new file not created, not touched
diff file empty:                      The diff file is corrupted (missing header information)
                                      new file not created, not touched
diff file of 23 bytes:                The diff file is corrupted (missing header information)
                                      new file not created, not touched
wrong 16th magic byte:                The diff file is corrupted (invalid header information)
                                      new file not created, not touched
negative new size:                    The diff file is corrupted (invalid length information)
                                      new file not created, not touched
sign bit and highest magnitude bit:   The diff file is corrupted (invalid length information)
                                      new file not created, not touched
corrupt header and old file missing:  The diff file is corrupted (invalid header information)
                                      new file not created, not touched
old file missing:                     Failed to stat the old file "<dir>/no-old"
                                      new file not created, not touched
old file a directory:                 Failed to open the old file "<dir>/a-directory"
                                      new file not created, not touched
header alone with a positive size:    Failed to apply diff data
                                      new file not created, not touched
body not bzip2:                       Failed to apply diff data
                                      new file not created, not touched
bzip2 stream cut short:               Failed to apply diff data
                                      new file not created, not touched
bzip2 data damaged:                   Failed to apply diff data
                                      new file not created, not touched
records end before the new size:      Failed to apply diff data
                                      new file not created, not touched
record passes the new size:           Failed to apply diff data
                                      new file not created, not touched
negative diff length:                 Failed to apply diff data
                                      new file not created, not touched
new file in a missing directory:      Failed to create the new file "<dir>/no-such-dir/new"
                                      new file unchanged
new file a directory:                 Failed to create the new file "<dir>/a-directory"
                                      new file unchanged
bool(false)
bool(true)
