<?php
// Times quorva_patch inside the running PHP process, as an application calls it,
// against `bzip2 -d` of the same patch body, for each pair given: the median of
// the runs of each, and their ratio. The new file goes to a directory on tmpfs
// when one is given, so that the final flush to disk is left out.
// usage: php -d extension=quorva.so apply_in_call.php RUNS SCRATCH_DIR OLD NEW [OLD NEW ...]
require __DIR__ . '/in_call.inc';
[$runs, $scratch, $pairs] = in_call_arguments($argv, 'apply_in_call.php');

printf("%-28s %10s %10s %10s %8s\n", 'pair', 'patch', 'in-call', 'bzip2 -d', 'ratio');
foreach ($pairs as [$old, $new]) {
    $patch = "$scratch/apply.patch";
    $body = "$scratch/apply.body.bz2";
    $rebuilt = "$scratch/apply.new";
    quorva_diff($old, $new, $patch);
    // The body alone for bzip2 -d: the bare form's, the same stream without the trailer.
    file_put_contents($body, substr(quorva_diff_string(file_get_contents($old), file_get_contents($new),
        ['trailer' => false]), 24));
    $in_call = $decompress = [];
    for ($run = 0; $run < $runs; $run++) {
        // Alternate the two, so that a change in the machine's load touches both.
        $start = hrtime(true);
        quorva_patch($old, $rebuilt, $patch);
        $in_call[] = (hrtime(true) - $start) / 1e9;
        // Started without a shell, so that only bzip2's own process is timed.
        $start = hrtime(true);
        $process = proc_open(['bzip2', '-d'], [0 => ['file', $body, 'r'], 1 => ['file', '/dev/null', 'w']], $pipes);
        $status = $process === false ? 1 : proc_close($process);
        $decompress[] = (hrtime(true) - $start) / 1e9;
        if ($status !== 0) {
            fwrite(STDERR, "bzip2 -d failed on $body\n");
            exit(1);
        }
    }
    if (md5_file($rebuilt) !== md5_file($new)) {
        fwrite(STDERR, "the rebuilt file differs from $new\n");
        exit(1);
    }
    printf("%-28s %9.0fK %9.3fs %9.3fs %7.2fx\n", basename($new), filesize($patch) / 1024,
        median($in_call), median($decompress), median($in_call) / median($decompress));
    unlink($rebuilt);
}
