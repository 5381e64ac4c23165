--TEST--
Module: pcntl signal handlers and the progress callback run during long diffs and applies; one that throws or exits ends the call with nothing left behind
--EXTENSIONS--
quorva
--SKIPIF--
<?php
if (!function_exists('pcntl_async_signals')) die('skip needs pcntl');
if (!function_exists('proc_open') || !is_executable('/bin/sh')) die('skip needs a shell to send signals');
if (getenv('USE_ZEND_ALLOC') === '0') die('skip too slow under valgrind');
?>
--INI--
memory_limit=-1
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
pcntl_async_signals(true);
// A diff of 4 MiB on one thread and an apply of 6 MiB that does not compress, on
// one thread, each of half a second or more on a quiet machine (longer on a loaded
// one, and on a debug build, where they are a quarter of that); the signal comes a
// tenth of a second in.
$mib = PHP_DEBUG ? 1 : 4;
mt_srand(21);
$old = random_bytes($mib << 20);
$new = $old;
for ($at = 777; $at < strlen($new); $at += 4096) {
    $new[$at] = chr(mt_rand(0, 255));
}
$unrelated = random_bytes(3 * $mib << 19);
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", $new);
$patch = quorva_diff_string($old, $unrelated);
file_put_contents("$dir/unrelated.patch", $patch);
$whole_patch = quorva_diff_string($old, $new);

function signal_soon(int $signal): void
{
    global $sender;
    $name = $signal === SIGALRM ? 'ALRM' : 'TERM';
    $sender = proc_open(['/bin/sh', '-c', "sleep 0.1; kill -s $name " . getmypid()], [], $pipes);
}

// Each form: the call, with its options, and its target (null: it returns a string).
$forms = [
    'quorva_diff' => [fn($o) => quorva_diff("$dir/old", "$dir/new", "$dir/target", $o), "$dir/target"],
    'quorva_diff_string' => [fn($o) => quorva_diff_string($old, $new, $o), null],
    'quorva_patch' => [fn($o) => quorva_patch("$dir/old", "$dir/target", "$dir/unrelated.patch", $o), "$dir/target"],
    'quorva_patch_string' => [fn($o) => quorva_patch_string($old, $patch, $o), null],
];
$expected = [
    'quorva_diff' => fn() => file_get_contents("$dir/target") === $whole_patch,
    'quorva_diff_string' => fn($result) => $result === $whole_patch,
    'quorva_patch' => fn() => file_get_contents("$dir/target") === $unrelated,
    'quorva_patch_string' => fn($result) => $result === $unrelated,
];
foreach ($forms as $form => [$call, $target]) {
    foreach ([SIGALRM => 'returns', SIGTERM => 'throws'] as $signal => $handler) {
        @unlink("$dir/target");
        $seen = null;
        pcntl_signal($signal, function (int $got) use ($handler, $target, &$seen) {
            // A file form's target takes its name only when the call is complete.
            $seen = $target === null ? 'ran' : (file_exists($target) ? 'ran after the call' : 'ran during the call');
            if ($handler === 'throws') {
                throw new RuntimeException("stopped by signal $got");
            }
        });
        $progress = [];
        signal_soon($signal);
        try {
            $result = $call(['threads' => 1, 'progress' => function (string $stage, int $done, ?int $total) use (&$progress) {
                $progress[] = [$stage, $done, $total];
            }]);
            $outcome = ($expected[$form])($result) ? 'completed, right result' : 'completed, WRONG RESULT';
        } catch (Throwable $e) {
            $outcome = get_class($e) . ': ' . $e->getMessage();
        }
        proc_close($GLOBALS['sender']);
        pcntl_signal($signal, SIG_DFL);
        $stages = array_unique(array_column($progress, 0));
        printf("%s, %s handler that %s: %s; handler %s; target %s; left behind: %d; progress stages: %s\n",
            $form, $signal === SIGALRM ? 'SIGALRM' : 'SIGTERM', $handler, $outcome, $seen ?? 'NOT RUN',
            $target === null ? '-' : (file_exists($target) ? 'written' : 'absent'),
            count(glob("$dir/.*quorva-*")), $handler === 'throws' ? '-' : (implode(',', $stages) ?: 'none'));
    }
}

echo "-- a progress callback that throws\n";
foreach (['quorva_diff', 'quorva_patch'] as $form) {
    @unlink("$dir/target");
    try {
        ($forms[$form][0])(['threads' => 1, 'progress' => function (string $stage) {
            throw new LogicException("no more $stage");
        }]);
        echo "$form: completed\n";
    } catch (LogicException $e) {
        printf("%s: %s; target %s; left behind: %d\n", $form, $e->getMessage(),
            file_exists("$dir/target") ? 'written' : 'absent', count(glob("$dir/.*quorva-*")));
    }
}
try {
    quorva_diff_string('a', 'b', ['progress' => 'no_such_function']);
} catch (TypeError $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}

echo "-- a handler that exits\n";
file_put_contents("$dir/child.php", '<?php
pcntl_async_signals(true);
register_shutdown_function(function () { echo "shutdown functions ran\n"; });
pcntl_signal(SIGTERM, function () { echo "exiting\n"; exit(7); });
proc_open(["/bin/sh", "-c", "sleep 0.1; kill -s TERM " . getmypid()], [], $pipes);
quorva_diff($argv[1], $argv[2], $argv[3], ["threads" => 1]);
echo "not reached\n";');
file_put_contents("$dir/target", 'as it was');
exec(child_php("$dir/child.php", ["$dir/old", "$dir/new", "$dir/target"], ['memory_limit' => '-1']) . ' 2>&1', $output, $status);
printf("%s; exit status %d; target %s; left behind: %d\n", implode('; ', $output), $status,
    file_get_contents("$dir/target") === 'as it was' ? 'as it was' : 'CHANGED', count(glob("$dir/.*quorva-*")));
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
quorva_diff, SIGALRM handler that returns: completed, right result; handler ran during the call; target written; left behind: 0; progress stages: diff
quorva_diff, SIGTERM handler that throws: RuntimeException: stopped by signal 15; handler ran during the call; target absent; left behind: 0; progress stages: -
quorva_diff_string, SIGALRM handler that returns: completed, right result; handler ran; target -; left behind: 0; progress stages: diff
quorva_diff_string, SIGTERM handler that throws: RuntimeException: stopped by signal 15; handler ran; target -; left behind: 0; progress stages: -
quorva_patch, SIGALRM handler that returns: completed, right result; handler ran during the call; target written; left behind: 0; progress stages: patch
quorva_patch, SIGTERM handler that throws: RuntimeException: stopped by signal 15; handler ran during the call; target absent; left behind: 0; progress stages: -
quorva_patch_string, SIGALRM handler that returns: completed, right result; handler ran; target -; left behind: 0; progress stages: patch
quorva_patch_string, SIGTERM handler that throws: RuntimeException: stopped by signal 15; handler ran; target -; left behind: 0; progress stages: -
-- a progress callback that throws
quorva_diff: no more diff; target absent; left behind: 0
quorva_patch: no more patch; target absent; left behind: 0
TypeError: quorva_diff_string(): Argument #3 ($options) option "progress" must be a valid callback, function "no_such_function" not found or invalid function name
-- a handler that exits
exiting; shutdown functions ran; exit status 7; target as it was; left behind: 0
