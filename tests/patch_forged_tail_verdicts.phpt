--TEST--
quorva_patch_info, quorva_patch (plain and through compress.zlib://) and quorva_patch_string reach one verdict on what follows the stream: info reports hashes only where the apply enforces them, and a trailer that does not start right behind the stream makes the patch damaged
--EXTENSIONS--
quorva
zlib
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
$old = str_repeat('the old data, ', 300);
$new = str_replace('old', 'new', $old);
$evil = str_replace('old', 'bad', $old); // as long as the new data, so its size passes
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", $new);
file_put_contents("$dir/evil", $evil);
quorva_diff("$dir/old", "$dir/new", "$dir/good.patch");
quorva_diff("$dir/old", "$dir/evil", "$dir/evil.patch");
$good = file_get_contents("$dir/good.patch");
$bare = without_trailer($good);
$hostile = without_trailer(file_get_contents("$dir/evil.patch"));
$trailer = substr($good, -TRAILER_SIZE);
$other_old = trailer_bytes('another old file', $new);
// n bytes whose size field, 12 before their end, names n.
$sized = fn(int $n, string $start = '') => substr($start . str_repeat('x', $n), 0, $n - 12) . int64_bytes($n) . 'CRC!';
$flip = fn(string $s, int $at) => substr_replace($s, chr(ord($s[$at]) ^ 0x01), $at, 1);

$cases = [
    'genuine' => $good,
    'genuine, without its trailer' => $bare,
    'genuine, bytes that claim nothing' => $bare . 'not a trailer',
    'genuine, cut in half' => substr($good, 0, intdiv(strlen($good), 2)),
    'genuine, a bit of the magic off' => $flip($good, strlen($bare) + 3),
    'hostile, the trailer right behind' => $hostile . $trailer,
    'hostile, a NUL, the trailer' => $hostile . "\0" . $trailer,
    'hostile, a newline, the trailer' => $hostile . "\n" . $trailer,
    'hostile, an empty stream, the trailer' => $hostile . bzip2_compress('') . $trailer,
    'hostile, a stream of data, the trailer' => $hostile . bzip2_compress('x') . $trailer,
    'hostile, 4100 bytes, the trailer' => $hostile . str_repeat('y', 4100) . $trailer,
    'genuine, 2 bytes, magic and 30 more' => $bare . 'ab' . 'QUORVATR' . str_repeat('z', 30),
    'genuine, 2 bytes, another old\'s trailer' => $bare . 'ab' . $other_old,
    'genuine, another old\'s trailer' => $bare . $other_old,
    'genuine, 12 bytes naming their count' => $bare . $sized(12),
    'genuine, 27 bytes naming their count' => $bare . $sized(27),
    'genuine, 28 bytes naming their count' => $bare . $sized(28),
    'genuine, 4096 bytes naming their count' => $bare . $sized(4096),
    'genuine, 5000 bytes naming their count' => $bare . $sized(5000),
    'genuine, a 4097-byte frame, magic' => $bare . $sized(4097, 'QUORVATR'),
];

// A call's outcome in a word: the data it gave, or why it refused.
function verdict(callable $call, string $new, string $evil): string
{
    try {
        $data = $call();
        return $data === $new ? 'the new data' : ($data === $evil ? 'HOSTILE DATA' : 'other data');
    } catch (QuorvaException $e) {
        $message = $e->getMessage();
        foreach (['invalid trailer' => 'damaged', 'old file "' => 'old differs', 'old data does' => 'old differs',
                  'patched data does' => 'refused result', 'Failed to apply' => 'body fails',
                  'missing end of the compressed' => 'stream cut'] as $part => $word) {
            if (str_contains($message, $part)) {
                return $word;
            }
        }
        return $message;
    }
}

foreach ($cases as $name => $patch) {
    file_put_contents("$dir/case.patch", $patch);
    file_put_contents("$dir/case.patch.gz", gzencode($patch));
    $through = function (string $diff) use ($dir) {
        @unlink("$dir/target");
        quorva_patch("$dir/old", "$dir/target", $diff);
        return file_get_contents("$dir/target");
    };
    $info = (function () use ($dir, $new, $old) {
        try {
            $info = quorva_patch_info("$dir/case.patch");
        } catch (QuorvaException $e) {
            return verdict(fn() => throw $e, '', '');
        }
        if (!isset($info['new_hash'])) {
            return 'no trailer';
        }
        return ($info['new_hash'] === hash('xxh128', $new) ? 'new' : 'other') . ' hash, '
            . ($info['old_hash'] === hash('xxh128', $old) ? 'our old' : 'other old');
    })();
    $zlib_info = (function () use ($dir) {
        try {
            return json_encode(quorva_patch_info("compress.zlib://$dir/case.patch.gz"));
        } catch (QuorvaException $e) {
            return $e->getMessage();
        }
    })();
    $plain_info = (function () use ($dir) {
        try {
            return json_encode(quorva_patch_info("$dir/case.patch"));
        } catch (QuorvaException $e) {
            return $e->getMessage();
        }
    })();
    $applied = [
        'file' => verdict(fn() => $through("$dir/case.patch"), $new, $evil),
        'string' => verdict(fn() => quorva_patch_string($old, $patch), $new, $evil),
        'zlib' => verdict(fn() => $through("compress.zlib://$dir/case.patch.gz"), $new, $evil),
    ];
    // The agreement: hashes reported are enforced, damage is damage for all, and a
    // patch without a trailer is never refused for its trailer.
    $agree = $zlib_info === $plain_info;
    foreach ($applied as $result) {
        $agree = $agree && match (true) {
            str_ends_with($info, 'hash, our old') => in_array($result, [str_starts_with($info, 'new') ? 'the new data' : 'refused result', 'refused result', 'damaged'], true),
            str_ends_with($info, 'other old') => in_array($result, ['old differs', 'damaged'], true),
            $info === 'damaged' => $result === 'damaged',
            $info === 'stream cut' => $result === 'body fails',
            $info === 'no trailer' => !in_array($result, ['damaged', 'old differs', 'refused result'], true),
            default => false,
        };
    }
    printf("%-41s info: %-22s %s%s\n", $name, $info, implode(', ', array_unique($applied)), $agree ? '' : '  DISAGREE');
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
genuine                                   info: new hash, our old      the new data
genuine, without its trailer              info: no trailer             the new data
genuine, bytes that claim nothing         info: no trailer             the new data
genuine, cut in half                      info: stream cut             body fails
genuine, a bit of the magic off           info: damaged                damaged
hostile, the trailer right behind         info: new hash, our old      refused result
hostile, a NUL, the trailer               info: damaged                damaged
hostile, a newline, the trailer           info: damaged                damaged
hostile, an empty stream, the trailer     info: damaged                damaged
hostile, a stream of data, the trailer    info: damaged                damaged
hostile, 4100 bytes, the trailer          info: damaged                damaged
genuine, 2 bytes, magic and 30 more       info: damaged                damaged
genuine, 2 bytes, another old's trailer   info: damaged                damaged
genuine, another old's trailer            info: new hash, other old    old differs
genuine, 12 bytes naming their count      info: damaged                damaged
genuine, 27 bytes naming their count      info: damaged                damaged
genuine, 28 bytes naming their count      info: damaged                damaged
genuine, 4096 bytes naming their count    info: damaged                damaged
genuine, 5000 bytes naming their count    info: damaged                damaged
genuine, a 4097-byte frame, magic         info: damaged                damaged
