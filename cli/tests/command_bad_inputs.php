<?php
// Bad input through the command: damaged patches, wrong old files, missing and
// unreadable files, a full disk, a stopped and a killed run, and usage errors. Each
// gives its own exit status and the module's message for the same failure, and
// leaves the output file as it was.
require __DIR__ . '/command_common.inc';

$random = new Random\Randomizer(new Random\Engine\Xoshiro256StarStar(7));
$old = $random->getBytes(600000);
$new = substr($old, 0, 200000) . $random->getBytes(3000) . substr($old, 250000);
file_put_contents("$work/old", $old);
file_put_contents("$work/new", $new);
quorva_diff("$work/old", "$work/new", "$work/good.patch");
$good = file_get_contents("$work/good.patch");
$bare = quorva_diff_string($old, $new, ['trailer' => false]);

// A version 1 trailer over the given sizes and hashes, its CRC-32 right.
function trailer(int $old_size, string $old_hash, int $new_size, string $new_hash): string
{
    $int64 = fn(int $v) => pack('P', $v);
    $fields = 'QUORVATR' . $int64(1) . $int64($old_size) . $old_hash . $int64($new_size) . $new_hash . $int64(76);
    return $fields . pack('V', crc32($fields));
}
$middle = intdiv(strlen($bare), 2);
$other_old = $old;
$other_old[1000] = chr(ord($other_old[1000]) ^ 0xff);

// name => [patch bytes, old file contents (null: none), exit status]
$cases = [
    'header cut short' => [substr($good, 0, 10), $old, 3],
    'bad magic' => ['TAMBRIL/QUORVA42' . substr($good, 16), $old, 3],
    'negative length' => [substr_replace($good, "\x80", 23, 1), $old, 3],
    'a body byte flipped' => [substr_replace($bare, chr(ord($bare[$middle]) ^ 0x10), $middle, 1), $old, 3],
    'body cut short' => [substr($bare, 0, $middle), $old, 3],
    'trailer damaged' => [substr_replace($good, 'X', -30, 1), $old, 3],
    'rebuilt data not the one hashed' => [$bare . trailer(strlen($old), hash('xxh128', $old, true), strlen($new), hash('xxh128', 'other', true)), $old, 3],
    'old file of another size' => [$good, $old . 'x', 4],
    'old file with one byte changed' => [$good, $other_old, 4],
    'old file missing' => [$good, null, 5],
    'bytes after the trailer' => [$good . "\0", $old, 3],
];
foreach ($cases as $name => [$patch, $old_contents, $status]) {
    file_put_contents("$work/case.patch", $patch);
    @unlink("$work/case.old");
    if ($old_contents !== null) {
        file_put_contents("$work/case.old", $old_contents);
    }
    file_put_contents("$work/case.new", 'precious');
    $expected = module_outcome(fn() => quorva_patch("$work/case.old", "$work/case.new", "$work/case.patch"));
    check(file_get_contents("$work/case.new") === 'precious', "$name: the module left the new file alone");
    [$got, $out, $err] = run(['patch', "$work/case.old", "$work/case.new", "$work/case.patch"]);
    check($got === $status && $err === "quorva: $expected\n" && $out === '', "$name: exit $got (not $status), '$err' (module: '$expected')");
    check(file_get_contents("$work/case.new") === 'precious' && count(glob("$work/.case.new*")) === 0,
        "$name: the new file is left as it was, with nothing beside it");
    echo "$name: exit $got, $expected\n";
}

// Failures around the files, each against the module's message where it has one.
// name => [command arguments, module call or null, exit status]
$files = [
    'patch: patch file missing' => [['patch', "$work/old", "$work/case.new", "$work/missing.patch"], fn() => quorva_patch("$work/old", "$work/case.new", "$work/missing.patch"), 5],
    'patch: patch file a directory' => [['patch', "$work/old", "$work/case.new", $work], fn() => quorva_patch("$work/old", "$work/case.new", $work), 5],
    'patch: new file in a missing directory' => [['patch', "$work/old", "$work/no/such/new", "$work/good.patch"], fn() => quorva_patch("$work/old", "$work/no/such/new", "$work/good.patch"), 5],
    'diff: old file missing' => [['diff', "$work/missing", "$work/new", "$work/case.new"], fn() => quorva_diff("$work/missing", "$work/new", "$work/case.new"), 5],
    'diff: new file missing' => [['diff', "$work/old", "$work/missing", "$work/case.new"], fn() => quorva_diff("$work/old", "$work/missing", "$work/case.new"), 5],
    'diff: patch file in a missing directory' => [['diff', "$work/old", "$work/new", "$work/no/such/patch"], fn() => quorva_diff("$work/old", "$work/new", "$work/no/such/patch"), 5],
    'info: patch file a directory' => [['info', $work], fn() => quorva_patch_info($work), 5],
    'diff: old file a directory' => [['diff', $work, "$work/new", "$work/case.new"], fn() => quorva_diff($work, "$work/new", "$work/case.new"), 5],
    'info: patch file missing' => [['info', "$work/missing.patch"], fn() => quorva_patch_info("$work/missing.patch"), 5],
];
foreach ($files as $name => [$arguments, $call, $status]) {
    file_put_contents("$work/case.new", 'precious');
    $expected = module_outcome($call);
    [$got, , $err] = run($arguments);
    check($got === $status && $err === "quorva: $expected\n", "$name: exit $got (not $status), '$err' (module: '$expected')");
    check(file_get_contents("$work/case.new") === 'precious', "$name: the output is left as it was");
    echo "$name: exit $got, $expected\n";
}

// Refusals of the command's own.
file_put_contents("$work/bare.patch", $bare);
[$got, , $err] = run(['patch', '--require-trailer', "$work/old", "$work/case.new", "$work/bare.patch"]);
check($got === 6 && str_contains($err, 'no trailer') && file_get_contents("$work/case.new") === 'precious', "--require-trailer refuses a patch without one: $got $err");
[$got] = run(['patch', '--require-trailer', "$work/old", "$work/case.new", "$work/good.patch"]);
check($got === 0 && file_get_contents("$work/case.new") === $new, '--require-trailer applies a patch with one');
$usage = [
    [], ['frobnicate'], ['diff', "$work/old", "$work/new"], ['diff', "$work/old", "$work/new", 'p', 'extra'],
    ['diff', '--threads', '0', 'a', 'b', 'c'], ['diff', '--threads=x', 'a', 'b', 'c'], ['diff', '--threads'],
    ['patch', '--no-trailer', 'a', 'b', 'c'], ['diff', '--require-trailer', 'a', 'b', 'c'], ['info', '--threads', '2', 'p'],
    ['diff', '-', '-', 'p'], ['patch', '-', 'n', '-'], ['info'],
];
foreach ($usage as $arguments) {
    [$got, $out, $err] = run($arguments);
    check($got === 2 && str_contains($err, 'usage: quorva') && $out === '', 'usage error: ' . implode(' ', $arguments) . " gives $got");
}
[$got, $out] = run(['--help']);
check($got === 0 && str_contains($out, 'exit status'), '--help');
[$got, $out] = run(['--version']);
check($got === 0 && preg_match('/^quorva \d+\.\d+\.\d+/', $out) === 1, '--version');
echo "refusals and usage errors: checked\n";

// Standard input and output.
[$got, $out] = run(['patch', "$work/old", '-', "$work/good.patch"]);
check($got === 0 && $out === $new, 'patch to standard output');
[$got] = run(['patch', "$work/old", "$work/case.new", '-'], $good);
check($got === 0 && file_get_contents("$work/case.new") === $new, 'patch from standard input');
[$got, $out] = run(['diff', '-', "$work/new", '-'], $old);
check($got === 0 && $out === $good, 'diff of standard input to standard output');
[$got, $out] = run(['patch', '-', '-', "$work/good.patch"], $old);
check($got === 0 && $out === $new, 'patch of standard input to standard output');
echo "standard input and output: checked\n";

// A file that cannot be read, for a user without the root's override.
if (trim((string) shell_exec('id -u')) === '0' && is_executable('/usr/bin/setpriv')) {
    $locked = "$work/locked";
    @mkdir($locked, 0755);
    chmod($work, 0755);
    file_put_contents("$locked/old", $old);
    chmod("$locked/old", 0);
    chmod("$work/new", 0644);
    $saved = $command;
    $command = '/usr/bin/setpriv';
    $as_nobody = ['--reuid=65534', '--regid=65534', '--clear-groups', $saved];
    // The other user must reach the command and the work folder, which a checkout in
    // a private folder does not let it.
    [$reachable] = run(array_merge($as_nobody, ['info', "$work/good.patch"]));
    if ($reachable === 0) {
        [$got, , $err] = run(array_merge($as_nobody, ['diff', "$locked/old", "$work/new", "$locked/patch"]));
    }
    $command = $saved;
    if ($reachable === 0) {
        check($got === 5 && $err === "quorva: Failed to open the old file \"$locked/old\"\n", "unreadable old file: $got $err");
        echo "unreadable file: exit $got\n";
    } else {
        echo "unreadable file: skipped (another user cannot reach the command or the work folder)\n";
    }
} else {
    echo "unreadable file: skipped (needs root and setpriv to run as another user)\n";
}

// A full disk: a small file system of its own, where the new file cannot fit.
$full = "$work/full";
@mkdir($full);
exec('mount -t tmpfs -o size=256k quorva-full ' . escapeshellarg($full) . ' 2>/dev/null', $ignored, $mounted);
if ($mounted === 0) {
    file_put_contents("$full/new", 'precious');
    file_put_contents("$full/patch", 'precious');
    $expected = module_outcome(fn() => quorva_patch("$work/old", "$full/new", "$work/good.patch"));
    [$got, , $err] = run(['patch', "$work/old", "$full/new", "$work/good.patch"]);
    check($got === 5 && $err === "quorva: $expected\n", "full disk, patch: exit $got, $err (module: $expected)");
    $unrelated = $random->getBytes(400000);
    file_put_contents("$work/unrelated", $unrelated);
    $expected_diff = module_outcome(fn() => quorva_diff("$work/old", "$work/unrelated", "$full/patch"));
    [$got_diff, , $err] = run(['diff', "$work/old", "$work/unrelated", "$full/patch"]);
    check($got_diff === 5 && $err === "quorva: $expected_diff\n", "full disk, diff: exit $got_diff, $err (module: $expected_diff)");
    check(file_get_contents("$full/new") === 'precious' && file_get_contents("$full/patch") === 'precious'
        && count(scandir($full)) === 4, 'full disk: both files as they were, nothing beside them');
    exec('umount ' . escapeshellarg($full));
    echo "full disk: exit $got and $got_diff, $expected\n";
} else {
    echo "full disk: skipped (no tmpfs can be mounted here)\n";
}

// A run stopped by a signal, and one killed: the output as it was either way.
$large_old = $random->getBytes(24 << 20);
$large_new = substr($large_old, 1000) . $random->getBytes(1 << 20);
file_put_contents("$work/large.old", $large_old);
file_put_contents("$work/large.new", $large_new);
array_map('remove_tree', glob("$work/.large.patch*"));
foreach (['TERM' => 15, 'KILL' => 9] as $signal => $number) {
    file_put_contents("$work/large.patch", 'precious');
    $process = proc_open([$command, 'diff', '--threads', '1', "$work/large.old", "$work/large.new", "$work/large.patch"],
        [0 => ['file', '/dev/null', 'r'], 1 => ['file', '/dev/null', 'w'], 2 => ['file', "$work/stopped.err", 'w']], $pipes);
    usleep(700000);
    proc_terminate($process, $number);
    $status = proc_close($process);
    $contents = file_get_contents("$work/large.patch");
    $finished = $contents !== 'precious';
    if ($finished) {
        // The machine was fast enough to finish first: then the patch must be whole.
        check(quorva_patch_string($large_old, $contents) === $large_new, "SIG$signal came late, and the patch is whole");
    } elseif ($signal === 'TERM') {
        check($status === 128 + 15 && str_contains(file_get_contents("$work/stopped.err"), 'interrupted'),
            "SIGTERM: exit $status, " . file_get_contents("$work/stopped.err"));
    }
    if ($signal === 'TERM') {
        check(count(glob("$work/.large.patch*")) === 0, 'SIGTERM: nothing left beside the patch file');
    }
    // A killed run cannot remove its new file beside the name; the name is untouched.
    array_map('remove_tree', glob("$work/.large.patch*"));
    echo "SIG$signal: " . ($finished ? 'finished first' : "exit $status, the patch file as it was") . "\n";
}

// The progress line: on a terminal once the work takes a second, never elsewhere.
// script(1) gives the command a terminal of its own; where it cannot, this is skipped.
if (is_executable('/usr/bin/script') && trim((string) shell_exec("script -qec 'echo probe' /dev/null </dev/null 2>&1")) === 'probe') {
    $line = implode(' ', array_map('escapeshellarg', [$command, 'diff', '--threads', '1', "$work/large.old", "$work/large.new", "$work/large.patch"]));
    exec('script -qec ' . escapeshellarg("$line 2>&1") . ' /dev/null </dev/null', $shown, $status);
    $shown = implode("\n", $shown);
    check($status === 0 && str_contains($shown, "\rquorva: ") && str_contains($shown, "\r\033[K"), 'a progress line on a terminal, cleared at the end');
    [$got, , $err] = run(['patch', "$work/large.old", "$work/large.rebuilt", "$work/large.patch"]);
    check($got === 0 && $err === '' && file_get_contents("$work/large.rebuilt") === $large_new, 'no progress line elsewhere');
    echo "progress line: checked\n";
} else {
    echo "progress line: skipped (script(1) cannot give the command a terminal here)\n";
}
finish();
