<?php
// What the producer, the workers and the client of the release pipeline share: the
// job queue's address, the signing keys, and the manifest's form.

declare(strict_types=1);

const PATCH_FUNCTION = 'quorva_release_patch';

// The job server as HOST:PORT, from --server or QUORVA_RELEASE_SERVER.
function job_server(array $options): array
{
    $address = $options['server'] ?? getenv('QUORVA_RELEASE_SERVER') ?: '127.0.0.1:4730';
    if (!preg_match('/^([^:]+):(\d+)$/', $address, $m)) {
        fail("the job server must be given as HOST:PORT, not \"$address\"");
    }
    return [$m[1], (int) $m[2]];
}

// A key kept in a file as hexadecimal, named by an option or an environment variable:
// none is built in, so that a checkout signs nothing by itself.
function key_from(array $options, string $option, string $variable, int $length): string
{
    $file = $options[$option] ?? getenv($variable) ?: null;
    if ($file === null) {
        fail("no key: give --$option=FILE or set $variable");
    }
    $hex = @file_get_contents($file);
    if ($hex === false) {
        fail("cannot read the key file \"$file\"");
    }
    $key = sodium_hex2bin(trim($hex));
    if (strlen($key) !== $length) {
        fail("the key file \"$file\" does not hold a key of $length bytes");
    }
    return $key;
}

function secret_key(array $options): string
{
    return key_from($options, 'secret-key', 'QUORVA_RELEASE_SECRET_KEY_FILE', SODIUM_CRYPTO_SIGN_SECRETKEYBYTES);
}

function public_key(array $options): string
{
    return key_from($options, 'public-key', 'QUORVA_RELEASE_PUBLIC_KEY_FILE', SODIUM_CRYPTO_SIGN_PUBLICKEYBYTES);
}

// The manifest's bytes for its entries: sorted by name and without a date, so that
// the same pairs give the same bytes, and so the same signature, on every run.
function manifest_bytes(array $entries): string
{
    usort($entries, fn(array $a, array $b) => strcmp($a['name'], $b['name']));
    return json_encode(['format' => 1, 'patches' => $entries], JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES) . "\n";
}

function signature_file(string $manifest): string
{
    return "$manifest.sig";
}

// --name=value options and the arguments after them.
function command_line(array $argv): array
{
    $options = [];
    $arguments = [];
    foreach (array_slice($argv, 1) as $argument) {
        if (preg_match('/^--([a-z-]+)=(.*)$/s', $argument, $m)) {
            $options[$m[1]] = $m[2];
        } else {
            $arguments[] = $argument;
        }
    }
    return [$options, $arguments];
}

function fail(string $message): never
{
    fwrite(STDERR, basename($_SERVER['SCRIPT_NAME']) . ": $message\n");
    exit(1);
}
