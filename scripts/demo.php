<?php
// Makes a patch from OLD to NEW with quorva_diff, applies it to OLD with
// quorva_patch, and checks that the result is NEW byte for byte. Prints the sizes;
// exits non-zero when anything fails.
// usage: php -d extension=/path/to/quorva.so scripts/demo.php OLD NEW

if ($argc !== 3) {
    fwrite(STDERR, "usage: php -d extension=quorva.so {$argv[0]} OLD NEW\n");
    exit(2);
}
if (!extension_loaded('quorva')) {
    fwrite(STDERR, "the quorva extension is not loaded\n");
    exit(2);
}
[, $old, $new] = $argv;
// Both operations hold whole files in memory, and making a patch takes another 17
// bytes or so per byte of the old file: large files need more than the default.
ini_set('memory_limit', '-1');

$work = sys_get_temp_dir() . '/quorva-demo-' . getmypid();
mkdir($work, 0700);
$patch = "$work/update.patch";
$result = "$work/rebuilt";
$status = 0;
try {
    $started = hrtime(true);
    quorva_diff($old, $new, $patch);
    $diffed = hrtime(true);
    quorva_patch($old, $result, $patch);
    $patched = hrtime(true);

    $same = file_get_contents($result) === file_get_contents($new);
    printf("old file   %12d bytes  %s\n", filesize($old), $old);
    printf("new file   %12d bytes  %s\n", filesize($new), $new);
    printf("patch      %12d bytes  (%.1f%% of the new file), made in %.2f s\n",
        filesize($patch), 100 * filesize($patch) / max(1, filesize($new)), ($diffed - $started) / 1e9);
    printf("rebuilt    %12d bytes  in %.2f s: %s\n", filesize($result), ($patched - $diffed) / 1e9,
        $same ? 'identical to the new file' : 'DIFFERS from the new file');
    $status = $same ? 0 : 1;
} catch (QuorvaException $e) {
    fwrite(STDERR, 'quorva: ' . $e->getMessage() . "\n");
    $status = 1;
} finally {
    foreach ([$patch, $result] as $file) {
        if (is_file($file)) {
            unlink($file);
        }
    }
    rmdir($work);
}
exit($status);
