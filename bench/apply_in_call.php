<?php
// Times quorva_patch inside the running PHP process, as an application calls it,
// against `xdelta3 -d` (whole process) of a patch xdelta3 -9 -S djw made of the same
// pair, and `bzip2 -d` of the same patch body, for each pair given: the median of the
// runs of each, and the ratio of quorva's to xdelta3's. The new files go to
// SCRATCH_DIR; give a directory on tmpfs to leave out the final flush to disk that
// quorva makes and xdelta3 does not. Run it under taskset to pin all three alike:
// the tools are started from this process and inherit its cores.
// usage: php -d extension=quorva.so apply_in_call.php RUNS SCRATCH_DIR OLD NEW [OLD NEW ...]
require __DIR__ . '/in_call.inc';
[$runs, $scratch, $pairs] = in_call_arguments($argv, 'apply_in_call.php');

// Runs a tool without a shell, so that only its own process is timed; its seconds.
function timed_run(array $command, string $input = '/dev/null'): float
{
    $start = hrtime(true);
    $process = proc_open($command, [0 => ['file', $input, 'r'], 1 => ['file', '/dev/null', 'w']], $pipes);
    $status = $process === false ? 1 : proc_close($process);
    $seconds = (hrtime(true) - $start) / 1e9;
    if ($status !== 0) {
        fwrite(STDERR, implode(' ', $command) . " failed\n");
        exit(1);
    }
    return $seconds;
}

printf("%-28s %10s %10s %10s %10s %8s\n", 'pair', 'patch', 'in-call', 'xdelta3 -d', 'bzip2 -d', 'ratio');
foreach ($pairs as [$old, $new]) {
    $patch = "$scratch/apply.patch";
    $body = "$scratch/apply.body.bz2";
    $delta = "$scratch/apply.xdelta";
    $rebuilt = "$scratch/apply.new";
    $xdelta_rebuilt = "$scratch/apply.xdelta.new";
    quorva_diff($old, $new, $patch);
    // The body alone for bzip2 -d: the bare form's, the same stream without the trailer.
    file_put_contents($body, substr(quorva_diff_string(file_get_contents($old), file_get_contents($new),
        ['trailer' => false]), 24));
    timed_run(['xdelta3', '-e', '-9', '-S', 'djw', '-f', '-s', $old, $new, $delta]);
    $in_call = $xdelta = $decompress = [];
    for ($run = 0; $run < $runs; $run++) {
        // Alternate the three, so that a change in the machine's load touches all.
        $start = hrtime(true);
        quorva_patch($old, $rebuilt, $patch);
        $in_call[] = (hrtime(true) - $start) / 1e9;
        $xdelta[] = timed_run(['xdelta3', '-d', '-f', '-s', $old, $delta, $xdelta_rebuilt]);
        $decompress[] = timed_run(['bzip2', '-d'], $body);
    }
    if (md5_file($rebuilt) !== md5_file($new) || md5_file($xdelta_rebuilt) !== md5_file($new)) {
        fwrite(STDERR, "a rebuilt file differs from $new\n");
        exit(1);
    }
    printf("%-28s %9.0fK %9.3fs %9.3fs %9.3fs %7.2fx\n", basename($new), filesize($patch) / 1024,
        median($in_call), median($xdelta), median($decompress), median($in_call) / median($xdelta));
    unlink($rebuilt);
    unlink($xdelta_rebuilt);
    unlink($delta);
}
