--TEST--
quorva_patch: only a local regular new file gets a mode, through the file written, and only a regular old file gives one
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
exec('command -v mkfifo', $unused, $status);
if ($status !== 0) die('skip needs mkfifo');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
umask(022);
chdir($dir);
file_put_contents("$dir/old", 'ABCDEFGH');
chmod("$dir/old", 0644);
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
// For an old file that holds nothing, such as a device.
file_put_contents("$dir/empty-old.patch", patch_file(3, record('', 'xyz', 0)));

function mode_of(string $path): string
{
    clearstatcache();
    return file_exists($path) ? sprintf('%o', fileperms($path) & 0777) : 'absent';
}

// Another wrapper's URL read as a relative path leads, through links planted in
// the current directory, to a private file, which must keep its mode.
file_put_contents("$dir/secret", 'private');
mkdir("$dir/php:");
symlink("$dir/secret", "$dir/php:/memory");
symlink("$dir/secret", "$dir/php:/temp");
mkdir("$dir/compress.zlib:$dir", 0700, true);
symlink("$dir/secret", "$dir/compress.zlib:$dir/new.gz");
mkdir("$dir/php:/filter/write=string.rot13/resource=$dir", 0700, true);
symlink("$dir/secret", "$dir/php:/filter/write=string.rot13/resource=$dir/new.txt");
$urls = ['php://memory', 'php://temp', "compress.zlib://$dir/new.gz", "php://filter/write=string.rot13/resource=$dir/new.txt"];
foreach ($urls as $url) {
    chmod("$dir/secret", 0600);
    echo str_replace($dir, '<dir>', $url), ': ', outcome(fn() => quorva_patch("$dir/old", $url, "$dir/case.patch")),
        ', the planted link leads to a file of mode ', mode_of("$dir/secret"), "\n";
}
echo 'the files written: ', gzdecode(file_get_contents("$dir/new.gz")), ', ', file_get_contents("$dir/new.txt"), "\n";

// A pipe written in place keeps its own mode.
exec('mkfifo -m 600 ' . escapeshellarg("$dir/pipe"));
$reader = proc_open(['cat', "$dir/pipe"], [1 => ['pipe', 'w']], $pipes);
echo 'a pipe: ', outcome(fn() => quorva_patch("$dir/old", "$dir/pipe", "$dir/case.patch"));
echo ', the reader got ', stream_get_contents($pipes[1]), ', mode ', mode_of("$dir/pipe"), "\n";
proc_close($reader);

// A device as the old file gives no mode: a created file gets the umask's bits, an
// existing one keeps its own.
echo 'old file /dev/null, new file absent: ', outcome(fn() => quorva_patch('/dev/null', "$dir/created", "$dir/empty-old.patch")),
    ', mode ', mode_of("$dir/created"), "\n";
file_put_contents("$dir/existing", 'precious');
chmod("$dir/existing", 0600);
echo 'old file /dev/null, new file of mode 600: ', outcome(fn() => quorva_patch('/dev/null', "$dir/existing", "$dir/empty-old.patch")),
    ', holds ', file_get_contents("$dir/existing"), ', mode ', mode_of("$dir/existing"), "\n";
var_dump(error_get_last());
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
php://memory: ok, the planted link leads to a file of mode 600
php://temp: ok, the planted link leads to a file of mode 600
compress.zlib://<dir>/new.gz: ok, the planted link leads to a file of mode 600
php://filter/write=string.rot13/resource=<dir>/new.txt: ok, the planted link leads to a file of mode 600
the files written: BCDxyz, OPQklm
a pipe: ok, the reader got BCDxyz, mode 600
old file /dev/null, new file absent: ok, mode 644
old file /dev/null, new file of mode 600: ok, holds xyz, mode 600
NULL
