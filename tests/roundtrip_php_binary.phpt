--TEST--
Round trip: a patch between the PHP CLI binaries of two Debian package versions rebuilds the newer one (needs the network)
--EXTENSIONS--
quorva
--INI--
memory_limit=512M
--SKIPIF--
<?php
// Downloads the two packages here, into the test's scratch directory, so that a
// machine without the network (or without a second version) skips cleanly.
require __DIR__ . '/quorva_files.inc';
if (getenv('SKIP_SLOW_TESTS') || getenv('USE_ZEND_ALLOC') === '0') die('skip slow test');
if (getenv('SKIP_ONLINE_TESTS')) die('skip online test');
foreach (['apt-get', 'apt-cache', 'dpkg', 'dpkg-deb'] as $tool) {
    exec('command -v ' . $tool, $unused, $status);
    if ($status !== 0) die("skip needs $tool");
}
// The running PHP's binary, or the packaged one when this PHP was built from source.
foreach (array_unique(array_filter([realpath(PHP_BINARY), realpath('/usr/bin/php')])) as $binary) {
    $owners = [];
    exec('dpkg -S ' . escapeshellarg($binary) . ' 2>/dev/null', $owners);
    $package = explode(':', $owners[0] ?? '')[0];
    if ($package !== '') {
        break;
    }
}
if ($package === '') die('skip no PHP binary here belongs to a Debian package');
exec('apt-cache madison ' . escapeshellarg($package) . ' 2>/dev/null', $lines);
$versions = [];
foreach ($lines as $line) {
    $versions[] = trim(explode('|', $line)[1] ?? '');
}
$versions = array_values(array_unique(array_filter($versions)));
if (count($versions) < 2) die("skip the archive offers fewer than two versions of $package");
usort($versions, fn($a, $b) => version_compare($a, $b));
$dir = scratch_dir();
foreach (['old' => $versions[0], 'new' => end($versions)] as $role => $version) {
    @mkdir("$dir/$role");
    exec(sprintf('cd %s && apt-get download -qq %s 2>/dev/null && dpkg-deb -x *.deb tree 2>/dev/null',
        escapeshellarg("$dir/$role"), escapeshellarg("$package=$version")), $unused, $status);
    if ($status !== 0 || !is_file("$dir/$role/tree$binary")) {
        // A skipped test gets no --CLEAN--: nothing may stay behind.
        remove_scratch_dir();
        die("skip could not download $package $version");
    }
}
file_put_contents("$dir/binary", $binary);
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
$binary = file_get_contents("$dir/binary");
$old = "$dir/old/tree$binary";
$new = "$dir/new/tree$binary";
var_dump(file_get_contents($old) !== file_get_contents($new));
var_dump(outcome(fn() => quorva_diff($old, $new, "$dir/case.patch")));
var_dump(outcome(fn() => quorva_patch($old, "$dir/result", "$dir/case.patch")));
var_dump(file_get_contents("$dir/result") === file_get_contents($new));
// Two builds of one program share most of their bytes.
var_dump(filesize("$dir/case.patch") < filesize($new) / 4);
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
bool(true)
string(2) "ok"
string(2) "ok"
bool(true)
bool(true)
