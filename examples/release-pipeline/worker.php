<?php
// A worker of the release pipeline: takes patch jobs from the job server, makes each
// patch on one thread, checks it by applying it, and returns the manifest entry.
//   php worker.php [--server=HOST:PORT] [--form=file|string]
// Run one per core. SIGTERM or SIGINT stops it between jobs.

declare(strict_types=1);
require __DIR__ . '/pipeline.php';

[$options] = command_line($argv);
[$host, $port] = job_server($options);
$form = $options['form'] ?? 'file';

// A job is {"name", "old", "new", "patch"}: the two files and the patch to write.
// The patch is written whole or not at all (quorva_diff replaces it only once
// complete), and the same pair always gives the same bytes, so a job that another
// worker ran before it died gives the same patch when it is run again.
function make_patch(array $job, string $form): array
{
    $options = ['threads' => 1];
    if ($form === 'string') {
        $patch = quorva_diff_string(file_get_contents($job['old']), file_get_contents($job['new']), $options);
        $written = tempnam(dirname($job['patch']), '.job-');
        file_put_contents($written, $patch);
        rename($written, $job['patch']);
    } else {
        quorva_diff($job['old'], $job['new'], $job['patch'], $options);
    }
    // The check: the patch, applied to the old file, rebuilds the new one exactly.
    $rebuilt = tempnam(dirname($job['patch']), '.check-');
    try {
        quorva_patch($job['old'], $rebuilt, $job['patch'], $options + ['require_trailer' => true]);
        $new_sha256 = hash_file('sha256', $job['new']);
        if (hash_file('sha256', $rebuilt) !== $new_sha256) {
            throw new RuntimeException("the patch for {$job['name']} does not rebuild the new file");
        }
    } finally {
        @unlink($rebuilt);
    }
    $info = quorva_patch_info($job['patch']);
    // A test kills a worker here once, after the patch is written and before the
    // result is returned, to see the job run again elsewhere.
    $crash_mark = getenv('QUORVA_RELEASE_CRASH_ONCE');
    if ($crash_mark && @mkdir($crash_mark)) {
        posix_kill(getmypid(), SIGKILL);
    }
    return [
        'name' => $job['name'],
        'old' => basename($job['old']),
        'new' => basename($job['new']),
        'patch' => basename($job['patch']),
        'old_size' => $info['old_size'],
        'new_size' => $info['new_size'],
        'patch_size' => filesize($job['patch']),
        'hash_algorithm' => $info['hash_algorithm'],
        'old_hash' => $info['old_hash'],
        'new_hash' => $info['new_hash'],
        'new_sha256' => $new_sha256,
        'patch_sha256' => hash_file('sha256', $job['patch']),
    ];
}

$stop = false;
pcntl_async_signals(true);
foreach ([SIGTERM, SIGINT] as $signal) {
    pcntl_signal($signal, function () use (&$stop) { $stop = true; });
}

$worker = new GearmanWorker();
$worker->addServer($host, $port);
$worker->addFunction(PATCH_FUNCTION, function (GearmanJob $job) use ($form) {
    try {
        return json_encode(make_patch(json_decode($job->workload(), true, 4, JSON_THROW_ON_ERROR), $form));
    } catch (Throwable $e) {
        // The producer is told, with the reason; the job is not retried blindly.
        $job->sendException(get_class($e) . ': ' . $e->getMessage());
        $job->sendFail();
        return '';
    }
});
// Wake every half second to see a stop asked for while no job comes.
$worker->setTimeout(500);
while (!$stop) {
    if (@$worker->work()) {
        continue;
    }
    $code = $worker->returnCode();
    if ($code !== GEARMAN_TIMEOUT && $code !== GEARMAN_NO_JOBS && $code !== GEARMAN_IO_WAIT && !$stop) {
        // The server went away or refused us: wait and connect again.
        usleep(200000);
    }
}
