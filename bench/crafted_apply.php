<?php
// Times quorva_patch and quorva_patch_string inside the running PHP process on the
// crafted patches that bench/crafted_streams writes into DIR (bodies of very small
// blocks): the median and the fastest of the runs of each, and whether each was
// refused. Run it under taskset at one core and at many, one after the other
// (bench/README.md), to see what the reading in blocks costs there against the
// plain reading.
// usage: php -d extension=quorva.so crafted_apply.php RUNS DIR
require __DIR__ . '/in_call.inc';
if ($argc !== 3) {
    fwrite(STDERR, "usage: crafted_apply.php RUNS DIR\n");
    exit(2);
}
[, $runs, $dir] = $argv;
$runs = (int) $runs;

// The seconds a call takes, and whether it threw.
function timed(callable $call): array
{
    $start = hrtime(true);
    $refused = false;
    try {
        $call();
    } catch (QuorvaException $e) {
        $refused = true;
    }
    return [(hrtime(true) - $start) / 1e9, $refused];
}

foreach (['tiny', 'bomb', 'zeros'] as $case) {
    $old = "$dir/$case.old";
    $patch = "$dir/$case.patch";
    $rebuilt = "$dir/$case.rebuilt";
    $old_data = file_get_contents($old);
    $patch_data = file_get_contents($patch);
    $file = $string = [];
    $file_refused = $string_refused = false;
    for ($run = 0; $run < $runs; $run++) {
        [$seconds, $file_refused] = timed(fn() => quorva_patch($old, $rebuilt, $patch));
        $file[] = $seconds;
        [$seconds, $string_refused] = timed(function () use ($old_data, $patch_data, $case, $dir) {
            $new = quorva_patch_string($old_data, $patch_data);
            if ($case === 'tiny' && $new !== file_get_contents("$dir/tiny.new")) {
                fwrite(STDERR, "crafted_apply: quorva_patch_string rebuilt other bytes\n");
                exit(1);
            }
        });
        $string[] = $seconds;
    }
    if ($case === 'tiny' && (!is_file($rebuilt) || md5_file($rebuilt) !== md5_file("$dir/tiny.new"))) {
        fwrite(STDERR, "crafted_apply: quorva_patch rebuilt other bytes\n");
        exit(1);
    }
    @unlink($rebuilt);
    // The fastest run beside the median: on a busy machine it shows the cost itself.
    printf("%-6s patch %8.4fs (fastest %7.4fs)%s  patch_string %8.4fs (fastest %7.4fs)%s\n", $case, median($file),
        min($file), $file_refused ? ' refused' : '', median($string), min($string),
        $string_refused ? ' refused' : '');
}
