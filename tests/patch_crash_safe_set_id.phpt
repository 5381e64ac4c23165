--TEST--
quorva_patch: a process killed just before the rename leaves no set-id copy that another user can reach
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if (trim((string) shell_exec('id -u')) !== '0') die('skip needs root, to own a set-id file and to become another user');
if ($why = strace_unavailable()) die("skip $why");
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
// Others may pass through the directory, as through /usr/bin.
chmod($dir, 0755);
umask(022);
$as_nobody = 'setpriv --reuid=nobody --regid=' . trim(shell_exec('id -g nobody')) . ' --clear-groups ';
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
file_put_contents("$dir/child.php", '<?php quorva_patch($argv[1], $argv[1], $argv[2]);');

// What the kill left beside the name, and whether nobody can open any of it.
function left(string $path, string $as_nobody): string
{
    $parts = [];
    foreach (leftovers($path) as $entry) {
        $inside = is_dir($entry) ? glob("$entry/*") : [];
        $parts[] = sprintf('%s %o', is_dir($entry) ? 'a directory' : 'a file', fileperms($entry) & 07777)
            . implode('', array_map(fn($file) => sprintf(' holding a file %o', fileperms($file) & 07777), $inside));
        foreach (array_merge([$entry], $inside) as $file) {
            if (is_file($file)) {
                exec($as_nobody . 'cat ' . escapeshellarg($file) . ' >/dev/null 2>&1', $unused, $status);
                $parts[] = $status === 0 ? 'nobody can read it' : 'nobody cannot read it';
            }
        }
    }
    return implode(', ', $parts) ?: 'nothing';
}

foreach ([04755, 02755] as $mode) {
    $file = "$dir/program-" . decoct($mode);
    file_put_contents($file, 'ABCDEFGH');
    chmod($file, $mode);
    // The rename does not happen; the process dies instead.
    exec(injecting('rename,renameat,renameat2:error=EIO:signal=KILL')
        . child_php("$dir/child.php", [$file, "$dir/case.patch"]) . ' 2>&1', $output, $status);
    clearstatcache();
    printf("mode %o, killed at the rename: %s; the name holds %s, mode %o\n  left: %s\n", $mode,
        $status === 137 ? 'yes' : "no (status $status)", file_get_contents($file), fileperms($file) & 07777,
        left($file, $as_nobody));
    echo '  a later patch: ', outcome(fn() => quorva_patch($file, $file, "$dir/case.patch"));
    clearstatcache();
    printf(", the name holds %s, mode %o\n", file_get_contents($file), fileperms($file) & 07777);
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
mode 4755, killed at the rename: yes; the name holds ABCDEFGH, mode 4755
  left: a file 700, nobody cannot read it
  a later patch: ok, the name holds BCDxyz, mode 4755
mode 2755, killed at the rename: yes; the name holds ABCDEFGH, mode 2755
  left: a file 700, nobody cannot read it
  a later patch: ok, the name holds BCDxyz, mode 2755
