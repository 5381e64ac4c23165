--TEST--
quorva_patch killed while it writes the new data leaves nothing beside the name where the file system has unnamed files, and only its private directory where it has none; a call that completes leaves nothing either way
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if (!function_exists('proc_open')) die('skip needs proc_open');
if (PHP_OS_FAMILY !== 'Linux') die('skip needs O_TMPFILE, a preloaded open shim and /proc');
if (!shell_exec('command -v cc')) die('skip needs a C compiler for the open shim');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = realpath(scratch_dir());
umask(022);
$shim = "$dir/tmpfile_fault_shim.so";
shell_exec('cc -shared -fPIC -O1 -o ' . escapeshellarg($shim) . ' ' . escapeshellarg(__DIR__ . '/tmpfile_fault_shim.c') . ' -ldl 2>&1');
$file = "$dir/file";
$old = noise(1 << 20, 1);
$new = $old . noise(2 << 20, 2);
file_put_contents("$dir/case.patch", appending_patch($old, substr($new, strlen($old))));
file_put_contents("$dir/child.php", '<?php quorva_patch($argv[1], $argv[1], $argv[2]);');
$argv = child_php_argv("$dir/child.php", [$file, "$dir/case.patch"]);
$quiet = [1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']];

function state(string $file, string $old, string $new): string
{
    clearstatcache();
    return match (file_get_contents($file)) {
        $old => 'the old file',
        $new => 'the new file',
        default => 'torn',
    };
}

// What calls left beside the name, and how much of it is data.
function left(string $file): string
{
    $parts = [];
    foreach (leftovers($file) as $entry) {
        $inside = is_dir($entry) ? glob("$entry/{,.}[!.]*", GLOB_BRACE) : [];
        $parts[] = is_dir($entry) ? 'a private directory holding ' . count($inside) . ' file(s)' : 'a file';
    }
    return implode(', ', $parts) ?: 'nothing';
}

// The same patch as the file system gives it (unnamed files in /tmp's file
// systems), and with every open of an unnamed file refused, as a file system
// without them refuses it. PHP loads a module with its own libraries bound first,
// past a preloaded shim, so the module is preloaded too, behind the shim.
$systems = [
    'with unnamed files' => [],
    'without unnamed files' => ['LD_PRELOAD' => trim("$shim " . loaded_module_path())],
];
foreach ($systems as $system => $environment) {
    $environment += getenv();
    file_put_contents($file, $old);
    proc_close(proc_open($argv, $quiet, $pipes, null, $environment));
    echo "$system, completed: ", state($file, $old, $new), ', left beside it: ', left($file), "\n";

    file_put_contents($file, $old);
    $child = proc_open($argv, $quiet, $pipes, null, $environment);
    $pid = proc_get_status($child)['pid'];
    $deadline = hrtime(true) + 10 * 1000 ** 3;
    while (!writing_beside($file, $pid) && proc_get_status($child)['running'] && hrtime(true) < $deadline) {
        usleep(200);
    }
    $writing = writing_beside($file, $pid) ? 'yes' : 'no';
    proc_terminate($child, 9);
    proc_close($child);
    echo "$system, killed while it wrote: $writing; the name holds ", state($file, $old, $new),
        ', left beside it: ', left($file), "\n";
    foreach (leftovers($file) as $entry) {
        array_map('unlink', glob("$entry/*") ?: []);
        is_dir($entry) ? rmdir($entry) : unlink($entry);
    }
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
with unnamed files, completed: the new file, left beside it: nothing
with unnamed files, killed while it wrote: yes; the name holds the old file, left beside it: nothing
without unnamed files, completed: the new file, left beside it: nothing
without unnamed files, killed while it wrote: yes; the name holds the old file, left beside it: a private directory holding 1 file(s)
