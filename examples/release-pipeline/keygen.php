<?php
// Makes a signing key pair: php keygen.php SECRET-KEY-FILE PUBLIC-KEY-FILE. The secret
// key stays on the machine that runs the producer (mode 0600); the public key goes
// to the clients.

declare(strict_types=1);
require __DIR__ . '/pipeline.php';

[, $arguments] = command_line($argv);
if (count($arguments) !== 2) {
    fail('usage: php keygen.php SECRET-KEY-FILE PUBLIC-KEY-FILE');
}
[$secret_file, $public_file] = $arguments;
$pair = sodium_crypto_sign_keypair();
$old_mask = umask(0077);
file_put_contents($secret_file, sodium_bin2hex(sodium_crypto_sign_secretkey($pair)) . "\n");
umask($old_mask);
file_put_contents($public_file, sodium_bin2hex(sodium_crypto_sign_publickey($pair)) . "\n");
