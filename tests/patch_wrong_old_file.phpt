--TEST--
quorva_patch and quorva_patch_string: old data that is not what the patch was made from is refused, in place or not, and the target keeps its bytes
--EXTENSIONS--
quorva
zlib
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
mt_srand(11);
$noise = fn(int $n) => implode('', array_map(fn() => chr(mt_rand(0, 255)), range(1, $n)));
$old = str_repeat("version one of a program\n", 2000) . $noise(3000);
$new = substr_replace($old, 'version two', 100, 11) . 'appended in version two';
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", $new);
quorva_diff("$dir/old", "$dir/new", "$dir/good.patch");
$patch = file_get_contents("$dir/good.patch");
// A diff file behind a wrapper whose stream cannot seek: its trailer is met only
// behind the bzip2 stream, once the records are replayed in memory.
file_put_contents("$dir/good.patch.gz", gzencode($patch));

$one_changed = $old;
$one_changed[777] = chr(ord($one_changed[777]) ^ 1);
$wrong = [
    'the right file' => $old,
    'one byte changed' => $one_changed,
    'already updated' => $new,
    'unrelated, same size' => random_bytes(strlen($old)),
    'empty' => '',
    'truncated' => substr($old, 0, -1),
    'longer' => $old . "\n",
];
foreach ($wrong as $name => $old_data) {
    // Patched beside, then in place: the old file is then also the target.
    $ways = [
        'beside' => ["$dir/target", "$dir/good.patch"],
        'in place' => ["$dir/case.old", "$dir/good.patch"],
        'wrapper' => ["$dir/target", "compress.zlib://$dir/good.patch.gz"],
    ];
    foreach ($ways as $how => [$target, $diff_file]) {
        file_put_contents("$dir/case.old", $old_data);
        if ($target !== "$dir/case.old") {
            file_put_contents($target, 'precious');
        }
        $before = file_get_contents($target);
        $result = outcome(fn() => quorva_patch("$dir/case.old", $target, $diff_file));
        $after = file_get_contents($target);
        printf("%-22s %-8s %s; target %s\n", $name, $how, str_replace($dir, 'DIR', $result),
            $result === 'ok' && $after === $new ? 'patched' : ($after === $before ? 'as it was' : 'CHANGED'));
    }
    $copy = $old_data;
    $result = outcome(function () use ($copy, $patch, $new) {
        if (quorva_patch_string($copy, $patch) !== $new) {
            echo "WRONG DATA\n";
        }
    });
    printf("%-22s %-8s %s; old data %s\n", $name, 'string', $result, $copy === $old_data ? 'as it was' : 'CHANGED');
}

// The old data is compared with a trailer that ends the file before any record is
// applied: with a damaged body too, a wrong old file is what is reported.
$damaged = $patch;
$at = 24 + intdiv(strlen($patch) - 24 - TRAILER_SIZE, 2); // the middle of the stream
$damaged = substr_replace($damaged, 'XXXX', $at, 4);
file_put_contents("$dir/damaged.patch", $damaged);
foreach (['the right file' => $old, 'one byte changed' => $one_changed] as $name => $old_data) {
    file_put_contents("$dir/case.old", $old_data);
    printf("damaged body, %-16s %s | %s\n", $name,
        str_replace($dir, 'DIR', outcome(fn() => quorva_patch("$dir/case.old", "$dir/target", "$dir/damaged.patch"))),
        outcome(fn() => quorva_patch_string($old_data, $damaged)));
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
the right file         beside   ok; target patched
the right file         in place ok; target patched
the right file         wrapper  ok; target patched
the right file         string   ok; old data as it was
one byte changed       beside   The old file "DIR/case.old" does not match the diff file; target as it was
one byte changed       in place The old file "DIR/case.old" does not match the diff file; target as it was
one byte changed       wrapper  The old file "DIR/case.old" does not match the diff file; target as it was
one byte changed       string   The old data does not match the diff data; old data as it was
already updated        beside   The old file "DIR/case.old" does not match the diff file; target as it was
already updated        in place The old file "DIR/case.old" does not match the diff file; target as it was
already updated        wrapper  The old file "DIR/case.old" does not match the diff file; target as it was
already updated        string   The old data does not match the diff data; old data as it was
unrelated, same size   beside   The old file "DIR/case.old" does not match the diff file; target as it was
unrelated, same size   in place The old file "DIR/case.old" does not match the diff file; target as it was
unrelated, same size   wrapper  The old file "DIR/case.old" does not match the diff file; target as it was
unrelated, same size   string   The old data does not match the diff data; old data as it was
empty                  beside   The old file "DIR/case.old" does not match the diff file; target as it was
empty                  in place The old file "DIR/case.old" does not match the diff file; target as it was
empty                  wrapper  The old file "DIR/case.old" does not match the diff file; target as it was
empty                  string   The old data does not match the diff data; old data as it was
truncated              beside   The old file "DIR/case.old" does not match the diff file; target as it was
truncated              in place The old file "DIR/case.old" does not match the diff file; target as it was
truncated              wrapper  The old file "DIR/case.old" does not match the diff file; target as it was
truncated              string   The old data does not match the diff data; old data as it was
longer                 beside   The old file "DIR/case.old" does not match the diff file; target as it was
longer                 in place The old file "DIR/case.old" does not match the diff file; target as it was
longer                 wrapper  The old file "DIR/case.old" does not match the diff file; target as it was
longer                 string   The old data does not match the diff data; old data as it was
damaged body, the right file   Failed to apply diff data | Failed to apply diff data
damaged body, one byte changed The old file "DIR/case.old" does not match the diff file | The old data does not match the diff data
