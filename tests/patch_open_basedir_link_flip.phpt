--TEST--
quorva_patch and quorva_diff confined by open_basedir never write outside it, however fast a name inside flips between a file and a link that leads out
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if ($why = strace_unavailable()) die("skip $why");
if (!function_exists('proc_open')) die('skip needs proc_open');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
umask(022);
mkdir("$dir/inside");
mkdir("$dir/outside");
file_put_contents("$dir/outside/secret", 'secret');
file_put_contents("$dir/inside/old", 'ABCDEFGH');
file_put_contents("$dir/inside/new", 'BCDxyz');
file_put_contents("$dir/inside/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
// Someone the basedir does not confine turns the name into a link out of it and
// back into a file, as fast as it can.
file_put_contents("$dir/flipper.php", '<?php
[, $inside, $link_to] = $argv;
while (!file_exists("$inside/stop")) {
    @symlink($link_to, "$inside/link");
    @rename("$inside/link", "$inside/name");
    @file_put_contents("$inside/file", "file");
    @rename("$inside/file", "$inside/name");
}');
// The confined calls, in a child whose every look at a file's status takes a little
// longer, which widens any gap between a check and the write it allows.
file_put_contents("$dir/calls.php", '<?php
[, $inside, $secret] = $argv;
$results = [];
for ($call = 0; $call < 100; $call++) {
    try {
        $call % 2 ? quorva_patch("$inside/old", "$inside/name", "$inside/case.patch")
            : quorva_diff("$inside/old", "$inside/new", "$inside/name");
        $results["ok"] = true;
    } catch (QuorvaException $e) {
        $results[str_replace($inside, "<inside>", $e->getMessage())] = true;
    }
}
ksort($results);
echo implode("\n", array_keys($results)), "\n";');
$flipper = proc_open(child_php("$dir/flipper.php", ["$dir/inside", "$dir/outside/secret"]), [], $pipes);
echo shell_exec(injecting('lstat,newfstatat,statx,stat:delay_exit=300')
    . child_php("$dir/calls.php", ["$dir/inside", "$dir/outside/secret"], ['open_basedir' => "$dir/inside"]) . ' 2>&1');
touch("$dir/inside/stop");
proc_close($flipper);
echo 'the file outside ', file_get_contents("$dir/outside/secret") === 'secret' ? 'is as it was' : 'was written', "\n";
echo 'left beside the name: ', count(leftovers("$dir/inside/name")), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
@touch(scratch_dir() . '/inside/stop');
remove_scratch_dir();
?>
--EXPECTF--
%A
the file outside is as it was
left beside the name: 0
