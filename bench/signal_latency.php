<?php
// How soon a pcntl signal handler runs during a long call: a shell sends SIGALRM a
// moment into a diff and into an apply on one thread, and the handler takes the
// time. Beside it, the same delay while the script runs a PHP loop of its own, the
// peer: what PHP gives with no call in the way.
// usage: php -d extension=quorva.so bench/signal_latency.php [MIB [RUNS]]
pcntl_async_signals(true);
$mib = (int) ($argv[1] ?? 16);
$runs = (int) ($argv[2] ?? 5);
$old = random_bytes($mib << 20);
$new = $old;
for ($at = 777; $at < strlen($new); $at += 4096) {
    $new[$at] = 'x';
}
$unrelated = random_bytes($mib << 20);
$patch = quorva_diff_string($old, $unrelated);

// Seconds from the signal's sending to its handler, median of $runs.
function latency(callable $work): float
{
    global $runs;
    $delays = [];
    for ($i = 0; $i < $runs; $i++) {
        $ran = null;
        pcntl_signal(SIGALRM, function () use (&$ran) { $ran ??= microtime(true); });
        $marker = tempnam(sys_get_temp_dir(), 'latency');
        // The shell notes when it sends, so its own start-up is not counted.
        $sender = proc_open(['/bin/sh', '-c', 'sleep 0.2; date +%s.%N > ' . escapeshellarg($marker) . '; kill -s ALRM ' . getmypid()], [], $pipes);
        $work();
        proc_close($sender);
        $sent = (float) file_get_contents($marker);
        unlink($marker);
        if ($ran !== null && $sent > 0) {
            $delays[] = $ran - $sent;
        }
    }
    sort($delays);
    return $delays[intdiv(count($delays), 2)] ?? NAN;
}

$loop = function () {
    $end = microtime(true) + 1.0;
    while (microtime(true) < $end) {
    }
};
printf("%d MiB, one thread, median of %d\n", $mib, $runs);
printf("%-28s %8.1f ms\n", 'PHP loop (the peer)', 1000 * latency($loop));
printf("%-28s %8.1f ms\n", 'quorva_diff_string', 1000 * latency(fn() => quorva_diff_string($old, $new, ['threads' => 1])));
printf("%-28s %8.1f ms\n", 'quorva_patch_string', 1000 * latency(fn() => quorva_patch_string($old, $patch, ['threads' => 1])));
