<?php
// The trailer's cost, and the string forms against the file forms, timed inside the
// running PHP process with hrtime, as an application calls the functions. For each
// pair given, every variant runs once per round, in turns (every other round in the
// opposite order), so that a change in the machine's load touches all alike; each
// figure is the median of the rounds, per call.
//   diff:  quorva_diff_string with and without the trailer (hashing both inputs);
//   apply: quorva_patch and quorva_patch_string of the patch with and without the
//          trailer (hashing the old and the rebuilt data);
//   forms: quorva_diff against quorva_diff_string, quorva_patch against
//          quorva_patch_string, both with the trailer.
// The files go to SCRATCH_DIR; give one on tmpfs to leave the disk out.
// usage: php -d extension=quorva.so trailer_cost.php RUNS SCRATCH_DIR OLD NEW [OLD NEW ...]
require __DIR__ . '/in_call.inc';
[$runs, $scratch, $pairs] = in_call_arguments($argv, 'trailer_cost.php');

function seconds(callable $call): float
{
    $start = hrtime(true);
    $call();
    return (hrtime(true) - $start) / 1e9;
}

$ratio = fn(float $a, float $b) => sprintf('%+.1f%%', 100 * ($a / $b - 1));
printf("%-22s %6s %8s | %9s %9s %7s | %9s %9s %7s | %9s %9s %7s | %7s %7s\n", 'pair', 'MiB', 'hashes',
    'diff', 'bare', 'trailer', 'patch', 'bare', 'trailer', 'p_string', 'bare', 'trailer', 'd_str', 'p_str');
foreach ($pairs as [$old_file, $new_file]) {
    $old = file_get_contents($old_file);
    $new = file_get_contents($new_file);
    $patch_file = "$scratch/cost.patch";
    $bare_file = "$scratch/cost.bare.patch";
    $rebuilt = "$scratch/cost.new";
    quorva_diff($old_file, $new_file, $patch_file);
    $patch = file_get_contents($patch_file);
    $bare = quorva_diff_string($old, $new, ['trailer' => false]);
    file_put_contents($bare_file, $bare);
    if (quorva_diff_string($old, $new) !== $patch || quorva_patch_string($old, $patch) !== $new) {
        fwrite(STDERR, "$new_file: the string and file forms disagree\n");
        exit(1);
    }
    $t = array_fill_keys(['hashes', 'diff_file', 'diff_string', 'diff_bare', 'patch_file', 'patch_file_bare',
        'patch_string', 'patch_string_bare'], []);
    $variants = [
        // The trailer's own work, alone: the hashes of both data.
        'hashes' => fn() => hash('xxh128', $old, true) . hash('xxh128', $new, true),
        'diff_string' => fn() => quorva_diff_string($old, $new),
        'diff_bare' => fn() => quorva_diff_string($old, $new, ['trailer' => false]),
        'diff_file' => fn() => quorva_diff($old_file, $new_file, $patch_file),
        'patch_file' => fn() => quorva_patch($old_file, $rebuilt, $patch_file),
        'patch_file_bare' => fn() => quorva_patch($old_file, $rebuilt, $bare_file),
        'patch_string' => fn() => quorva_patch_string($old, $patch),
        'patch_string_bare' => fn() => quorva_patch_string($old, $bare),
    ];
    // A call shorter than 50 ms is timed as many calls in a row, so that each figure
    // spans about that long and the clock's and the machine's jitter weigh less.
    $repeat = [];
    foreach ($variants as $name => $call) {
        $repeat[$name] = max(1, (int) ceil(0.05 / max(seconds($call), 1e-6)));
    }
    for ($run = 0; $run < $runs; $run++) {
        // Every other round in the opposite order, so that no variant always follows
        // the same one.
        foreach ($run % 2 ? array_reverse($variants, true) : $variants as $name => $call) {
            $t[$name][] = seconds(function () use ($call, $repeat, $name) {
                for ($i = 0; $i < $repeat[$name]; $i++) {
                    $call();
                }
            }) / $repeat[$name];
        }
    }
    $m = array_map('median', $t);
    printf("%-22s %6.1f %8.5f | %9.4f %9.4f %7s | %9.4f %9.4f %7s | %9.4f %9.4f %7s | %7s %7s\n",
        basename($new_file), strlen($new) / 1048576, $m['hashes'],
        $m['diff_string'], $m['diff_bare'], $ratio($m['diff_string'], $m['diff_bare']),
        $m['patch_file'], $m['patch_file_bare'], $ratio($m['patch_file'], $m['patch_file_bare']),
        $m['patch_string'], $m['patch_string_bare'], $ratio($m['patch_string'], $m['patch_string_bare']),
        $ratio($m['diff_string'], $m['diff_file']), $ratio($m['patch_string'], $m['patch_file']));
}
echo "\nTimes in seconds, medians of $runs rounds. 'trailer': the trailer's cost, with against without;\n";
echo "'hashes': XXH3-128 of both data through hash(), the work the trailer adds to either call.\n";
echo "d_str, p_str: quorva_diff_string and quorva_patch_string against quorva_diff and quorva_patch.\n";
