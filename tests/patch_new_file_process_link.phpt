--TEST--
quorva_patch and quorva_diff write through the process's own links (/dev/stdout, /proc/self/fd/N) to what they hold, a pipe included
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if (!is_link('/dev/stdout') || !is_dir('/proc/self/fd')) die('skip needs /dev/stdout and /proc/self/fd');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
file_put_contents("$dir/old", 'ABCDEFGH');
file_put_contents("$dir/new", 'BCDxyz');
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
file_put_contents("$dir/child.php", '<?php try { $argv[1]($argv[2], $argv[3], $argv[4]); }
    catch (QuorvaException $e) { fwrite(STDERR, $e->getMessage()); }');
// Each child's standard output is a pipe, which has no path of its own, or a file.
$cases = [
    'patch to /dev/stdout, a pipe' => [['quorva_patch', "$dir/old", '/dev/stdout', "$dir/case.patch"], 'pipe'],
    'patch to /dev/stdout, a file' => [['quorva_patch', "$dir/old", '/dev/stdout', "$dir/case.patch"], 'file'],
    'diff to /proc/self/fd/1, a pipe' => [['quorva_diff', "$dir/old", "$dir/new", '/proc/self/fd/1'], 'pipe'],
];
foreach ($cases as $name => [$call, $output_kind]) {
    @unlink("$dir/received");
    $output = $output_kind === 'pipe' ? ['pipe', 'w'] : ['file', "$dir/received", 'w'];
    $child = proc_open(child_php("$dir/child.php", $call), [1 => $output, 2 => ['pipe', 'w']], $pipes);
    if ($output_kind === 'pipe') {
        file_put_contents("$dir/received", stream_get_contents($pipes[1]));
    }
    $errors = stream_get_contents($pipes[2]);
    proc_close($child);
    echo "$name: ", $errors === '' ? 'ok' : $errors, '; it got ', what_it_holds("$dir/received", 'BCDxyz'), "\n";
    if ($call[0] === 'quorva_diff') {
        echo '  it applies: ', outcome(fn() => quorva_patch("$dir/old", "$dir/result", "$dir/received")), ', ',
            what_it_holds("$dir/result", 'BCDxyz'), "\n";
    }
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
patch to /dev/stdout, a pipe: ok; it got the new file
patch to /dev/stdout, a file: ok; it got the new file
diff to /proc/self/fd/1, a pipe: ok; it got a patch
  it applies: ok, the new file
