--TEST--
quorva_patch: a file-size limit reached while writing, killing the process or failing the write, leaves the new file's name as it was
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
umask(022);
$old = noise(64 << 10, 1);
$new = $old . noise(448 << 10, 2);
file_put_contents("$dir/case.patch", appending_patch($old, substr($new, strlen($old))));
file_put_contents("$dir/child.php", '<?php try { quorva_patch($argv[1], $argv[2], $argv[3]); echo "ok"; }
    catch (QuorvaException $e) { echo $e->getMessage(); }');

function state(string $path, string $old, string $new): string
{
    clearstatcache();
    $bytes = file_get_contents($path);
    $what = match ($bytes) {
        $old => 'the complete old file',
        $new => 'the complete new file',
        'precious' => "'precious'",
        default => strlen($bytes) . ' other bytes',
    };
    return sprintf('%s, mode %o', $what, fileperms($path) & 0777);
}

// The limit (in blocks of 512 or 1024 bytes, as the shell counts them) lets the
// old file be read and stops the 512 KiB new file partway. By default the system
// then kills the process; with the signal ignored, the write fails instead.
$limits = [
    'killed by the limit' => 'ulimit -c 0; ulimit -f 200;',
    'the write refused' => "ulimit -c 0; ulimit -f 200; trap '' XFSZ;",
];
foreach (['in place' => 'file', 'beside an existing file' => 'new'] as $case => $new_name) {
    file_put_contents("$dir/file", $old);
    chmod("$dir/file", 0640);
    if ($new_name !== 'file') {
        file_put_contents("$dir/$new_name", 'precious');
    }
    foreach ($limits as $limit => $shell) {
        $command = child_php("$dir/child.php", ["$dir/file", "$dir/$new_name", "$dir/case.patch"]);
        $said = shell_exec("exec 2>/dev/null; $shell $command; echo \" (exit \$?)\"");
        echo "$case, $limit: ", str_replace($dir, '<dir>', trim($said)), "\n";
        echo '  ', state("$dir/$new_name", $old, $new), ', temporary files: ', count(leftovers("$dir/$new_name")), "\n";
    }
    // A later patch ignores what a killed one may have left behind (nothing, where
    // the file system has unnamed files, as here).
    echo "$case, no limit: ", outcome(fn() => quorva_patch("$dir/file", "$dir/$new_name", "$dir/case.patch")), "\n";
    echo '  ', state("$dir/$new_name", $old, $new), ', temporary files: ', count(leftovers("$dir/$new_name")), "\n";
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
in place, killed by the limit: (exit 153)
  the complete old file, mode 640, temporary files: 0
in place, the write refused: Failed to write to the new file "<dir>/file" (exit 0)
  the complete old file, mode 640, temporary files: 0
in place, no limit: ok
  the complete new file, mode 640, temporary files: 0
beside an existing file, killed by the limit: (exit 153)
  'precious', mode 644, temporary files: 0
beside an existing file, the write refused: Failed to write to the new file "<dir>/new" (exit 0)
  'precious', mode 644, temporary files: 0
beside an existing file, no limit: ok
  the complete new file, mode 640, temporary files: 0
