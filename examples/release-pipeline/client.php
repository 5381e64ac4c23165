<?php
// The client of the release pipeline: checks the manifest's signature, then the patch
// against the manifest, applies it, and checks the result.
//   php client.php --public-key=FILE MANIFEST.json NAME OLD-FILE NEW-FILE
// The patch is the one the manifest names, beside the manifest. Exits 0 when the new
// file is the one the manifest describes, 1 otherwise; every check but the last is
// made before NEW-FILE is touched.

declare(strict_types=1);
require __DIR__ . '/pipeline.php';

[$options, $arguments] = command_line($argv);
if (count($arguments) !== 4) {
    fail('usage: php client.php --public-key=FILE MANIFEST.json NAME OLD-FILE NEW-FILE');
}
[$manifest_file, $name, $old, $new] = $arguments;
$public = public_key($options);
$manifest = file_get_contents($manifest_file);
$signature = sodium_hex2bin(trim((string) @file_get_contents(signature_file($manifest_file))));
if (strlen($signature) !== SODIUM_CRYPTO_SIGN_BYTES || !sodium_crypto_sign_verify_detached($signature, $manifest, $public)) {
    fail('the manifest\'s signature does not verify: it is not trusted');
}
$entries = array_column(json_decode($manifest, true, 8, JSON_THROW_ON_ERROR)['patches'], null, 'name');
$entry = $entries[$name] ?? fail("the manifest has no patch \"$name\"");
$patch = dirname($manifest_file) . '/' . basename($entry['patch']);

// Before applying: the patch is the one signed for, and it was made for this old file
// and this new file.
if (hash_file('sha256', $patch) !== $entry['patch_sha256']) {
    fail("$patch is not the patch the manifest signs");
}
$info = quorva_patch_info($patch);
if (($info['new_hash'] ?? null) !== $entry['new_hash'] || ($info['old_hash'] ?? null) !== $entry['old_hash']) {
    fail("$patch does not carry the hashes the manifest gives");
}
try {
    quorva_patch($old, $new, $patch, ['require_trailer' => true]);
} catch (QuorvaMismatchException $e) {
    fail("$old is not the version this patch updates: " . $e->getMessage());
} catch (QuorvaException $e) {
    fail(get_class($e) . ': ' . $e->getMessage());
}
if (hash_file('sha256', $new) !== $entry['new_sha256']) {
    fail("$new is not the file the manifest describes");
}
echo "$name: $new verified\n";
