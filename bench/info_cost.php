<?php
// What quorva_patch_info costs beside the apply it precedes, timed inside the running
// PHP process with hrtime. It reads the whole patch and finds where the bzip2 stream
// ends by its end marker, without decompressing; its peers, run in turns with it
// each round, are quorva_patch of the same patch (the decompression and the replay)
// and hash_file('xxh128') of the patch (reading it through once). Each figure is the
// median of the rounds, per call.
// usage: php -d extension=quorva.so info_cost.php RUNS SCRATCH_DIR OLD NEW [OLD NEW ...]
require __DIR__ . '/in_call.inc';
[$runs, $scratch, $pairs] = in_call_arguments($argv, 'info_cost.php');

printf("%-22s %9s | %9s %9s %9s | %9s %9s\n", 'pair', 'patch MiB', 'info s', 'apply s', 'read s', 'info/apply',
    'info/read');
foreach ($pairs as [$old_file, $new_file]) {
    $patch_file = "$scratch/info_cost.patch";
    $rebuilt = "$scratch/info_cost.new";
    quorva_diff($old_file, $new_file, $patch_file);
    $variants = [
        'info' => fn() => quorva_patch_info($patch_file),
        'apply' => fn() => quorva_patch($old_file, $rebuilt, $patch_file),
        'read' => fn() => hash_file('xxh128', $patch_file),
    ];
    $t = array_fill_keys(array_keys($variants), []);
    for ($run = 0; $run < $runs; $run++) {
        $order = $run % 2 ? array_reverse($variants, true) : $variants;
        foreach ($order as $name => $call) {
            $start = hrtime(true);
            $call();
            $t[$name][] = (hrtime(true) - $start) / 1e9;
        }
    }
    $m = array_map('median', $t);
    printf("%-22s %9.1f | %9.4f %9.4f %9.4f | %9.3f %9.2f\n", basename($new_file), filesize($patch_file) / 1048576,
        $m['info'], $m['apply'], $m['read'], $m['info'] / $m['apply'], $m['info'] / $m['read']);
    unlink($patch_file);
    @unlink($rebuilt);
}
