<?php
// The producer of the release pipeline: one job per pair, spread over the workers by
// the job server, then the manifest of all patches, signed.
//   php producer.php [--server=HOST:PORT] --secret-key=FILE PAIRS.json OUT-DIR
// PAIRS.json lists {"name", "old", "new"}; the patches are written to OUT-DIR as
// NAME.patch, with OUT-DIR/manifest.json and its signature manifest.json.sig.

declare(strict_types=1);
require __DIR__ . '/pipeline.php';

[$options, $arguments] = command_line($argv);
if (count($arguments) !== 2) {
    fail('usage: php producer.php [--server=HOST:PORT] --secret-key=FILE PAIRS.json OUT-DIR');
}
[$pairs_file, $out] = $arguments;
$secret = secret_key($options);
[$host, $port] = job_server($options);
$pairs = json_decode(file_get_contents($pairs_file), true, 8, JSON_THROW_ON_ERROR);
if (!is_dir($out) && !mkdir($out, 0755, true)) {
    fail("cannot create \"$out\"");
}

$client = new GearmanClient();
$client->addServer($host, $port);
$entries = [];
$failures = [];
$client->setCompleteCallback(function (GearmanTask $task) use (&$entries) {
    $entries[$task->unique()] = json_decode($task->data(), true, 4, JSON_THROW_ON_ERROR);
});
$client->setExceptionCallback(function (GearmanTask $task) use (&$failures) {
    $failures[$task->unique()] = $task->data();
});
$client->setFailCallback(function (GearmanTask $task) use (&$failures) {
    $failures[$task->unique()] ??= 'the job failed';
});
foreach ($pairs as $pair) {
    $job = [
        'name' => $pair['name'],
        'old' => realpath($pair['old']) ?: $pair['old'],
        'new' => realpath($pair['new']) ?: $pair['new'],
        'patch' => realpath($out) . '/' . $pair['name'] . '.patch',
    ];
    // The pair's name is the job's unique key: the server runs one job per pair.
    $client->addTask(PATCH_FUNCTION, json_encode($job), null, $pair['name']);
}
if (!$client->runTasks()) {
    fail('the job server failed: ' . $client->error());
}
foreach ($failures as $name => $why) {
    fwrite(STDERR, "producer.php: $name: $why\n");
}
if ($failures || count($entries) !== count($pairs)) {
    fail(count($entries) . ' of ' . count($pairs) . ' patches made; no manifest written');
}
$manifest = manifest_bytes(array_values($entries));
file_put_contents("$out/manifest.json", $manifest);
file_put_contents(signature_file("$out/manifest.json"), sodium_bin2hex(sodium_crypto_sign_detached($manifest, $secret)) . "\n");
echo count($entries), " patches, manifest signed\n";
