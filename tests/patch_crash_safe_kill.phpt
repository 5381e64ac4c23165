--TEST--
quorva_patch: a process killed at any moment of a large patch in place leaves the complete old file or the complete new one
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if (!function_exists('proc_open')) die('skip needs proc_open');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
umask(022);
$file = "$dir/file";
$old = noise(3 << 20, 1);
$new = $old . noise(3 << 20, 2);
file_put_contents("$dir/case.patch", appending_patch($old, substr($new, strlen($old))));
file_put_contents("$dir/child.php", '<?php quorva_patch($argv[1], $argv[1], $argv[2]);');
$argv = child_php_argv("$dir/child.php", [$file, "$dir/case.patch"]);
$quiet = [1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']];

function reset_file(string $file, string $old): void
{
    file_put_contents($file, $old);
    chmod($file, 0640);
}

function state(string $file, string $old, string $new): string
{
    clearstatcache();
    $mode = fileperms($file) & 0777;
    return match (file_get_contents($file)) {
        $old => $mode === 0640 ? 'old' : 'old with another mode',
        $new => $mode === 0640 ? 'new' : 'new with another mode',
        default => 'torn',
    };
}

// How long one patch takes, so that the kills fall all over it.
reset_file($file, $old);
$start = hrtime(true);
proc_close(proc_open($argv, $quiet, $pipes));
$duration = (hrtime(true) - $start) / 1000;
echo 'uninterrupted: ', state($file, $old, $new), "\n";

// Half the kills at a random moment, half as soon as the new data's file appears
// (beside the name, or unnamed among the process's files), that is while it is
// being written.
mt_srand(5);
$states = [];
$while_writing = 0;
for ($round = 0; $round < 12; $round++) {
    reset_file($file, $old);
    $before = leftovers($file);
    $child = proc_open($argv, $quiet, $pipes);
    if ($round % 2 === 0) {
        usleep(mt_rand(0, (int) ($duration * 1.2)));
    } else {
        $deadline = hrtime(true) + 5 * 1000 ** 3;
        $pid = proc_get_status($child)['pid'];
        $writing = fn() => count(leftovers($file)) > count($before) || holds_unnamed_file($file, $pid);
        while (!$writing() && proc_get_status($child)['running'] && hrtime(true) < $deadline) {
            usleep(200);
        }
        $while_writing += $writing() ? 1 : 0;
    }
    proc_terminate($child, 9);
    proc_close($child);
    $states[] = state($file, $old, $new);
}
$counts = array_count_values($states);
ksort($counts);
echo 'after each kill: ', implode(', ', array_keys($counts)), "\n";
echo 'killed while the new data was being written: ', $while_writing >= 1 ? 'yes' : "only $while_writing times", "\n";

// What killed patches left beside the name is ignored by the next one.
reset_file($file, $old);
$left = leftovers($file);
echo 'a later patch: ', outcome(fn() => quorva_patch($file, $file, "$dir/case.patch")), ', ', state($file, $old, $new), "\n";
echo 'what the kills left is untouched: ', var_export(leftovers($file) === $left, true), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECTF--
uninterrupted: new
after each kill: %r(new|old|new, old)%r
killed while the new data was being written: yes
a later patch: ok, new
what the kills left is untouched: true
