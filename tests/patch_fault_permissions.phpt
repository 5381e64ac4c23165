--TEST--
quorva_patch and quorva_diff as an unprivileged user: unreadable inputs, read-only directories and files, another owner's file
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if (!is_readable('/proc/self/maps')) die('skip needs /proc/self/maps');
if (getenv('USE_ZEND_ALLOC') === '0') die('skip valgrind cannot follow a child that becomes another user');
if (trim((string) shell_exec('id -u')) !== '0') die('skip needs root, to become an unprivileged user');
$as_nobody = 'setpriv --reuid=' . trim((string) shell_exec('id -u nobody 2>/dev/null'))
    . ' --regid=' . trim((string) shell_exec('id -g nobody 2>/dev/null')) . ' --clear-groups ';
if (trim((string) shell_exec($as_nobody . child_php('-r', module: module_for_anyone()) . ' ' . escapeshellarg('echo extension_loaded("quorva") ? "yes" : "no";') . ' 2>&1')) !== 'yes') {
    die('skip cannot run PHP with the module as nobody');
}
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
chmod($dir, 0755);
umask(022);
// Numeric ids: not every PHP build can look names up (a thread-safe one may not).
$nobody = (int) trim(shell_exec('id -u nobody'));
$nobody_group = (int) trim(shell_exec('id -g nobody'));
$as_nobody = "setpriv --reuid=$nobody --regid=$nobody_group --clear-groups ";

// Owned by nobody, or by root when $by_root.
function put(string $path, string $bytes, int $mode, bool $by_root = false): void
{
    global $nobody, $nobody_group;
    file_put_contents($path, $bytes);
    chmod($path, $mode);
    chown($path, $by_root ? 0 : $nobody);
    chgrp($path, $by_root ? 0 : $nobody_group);
}

// w: a directory nobody may write; ro: one nobody owns but may not add files to.
foreach (['w' => 0755, 'ro' => 0755] as $sub => $mode) {
    mkdir("$dir/$sub", $mode);
    chown("$dir/$sub", $nobody);
}
$patch = patch_file(6, record("\x01\x01\x01", 'xyz', 0));
put("$dir/w/old", 'ABCDEFGH', 0640);
put("$dir/w/case.patch", $patch, 0644);
put("$dir/w/unreadable", 'ABCDEFGH', 0000);
put("$dir/w/unreadable.patch", $patch, 0000);
put("$dir/w/new-read-only", 'precious', 0444);
put("$dir/w/new-of-root", 'precious', 0666, by_root: true);
put("$dir/w/precious.patch", 'precious', 0644);
put("$dir/ro/new-writable", 'precious', 0644);
put("$dir/ro/new-read-only", 'precious', 0444);
chmod("$dir/ro", 0555);

// Each case: the function, its three paths, and the file whose fate is shown. A
// file that cannot be replaced without losing its owner is written in place, and
// keeps its mode when the system refuses to change it, as before.
$w = "$dir/w";
$cases = [
    'old file unreadable' => ['quorva_patch', "$w/unreadable", "$w/new", "$w/case.patch", "$w/new"],
    'diff file unreadable' => ['quorva_patch', "$w/old", "$w/new", "$w/unreadable.patch", "$w/new"],
    'new file absent, directory read-only' => ['quorva_patch', "$w/old", "$dir/ro/new", "$w/case.patch", "$dir/ro/new"],
    'new file writable, directory read-only' => ['quorva_patch', "$w/old", "$dir/ro/new-writable", "$w/case.patch", "$dir/ro/new-writable"],
    'new file read-only, directory read-only' => ['quorva_patch', "$w/old", "$dir/ro/new-read-only", "$w/case.patch", "$dir/ro/new-read-only"],
    'new file read-only, directory writable' => ['quorva_patch', "$w/old", "$w/new-read-only", "$w/case.patch", "$w/new-read-only"],
    "new file root's, writable by all" => ['quorva_patch', "$w/old", "$w/new-of-root", "$w/case.patch", "$w/new-of-root"],
    'diff: old file unreadable' => ['quorva_diff', "$w/unreadable", "$w/old", "$w/precious.patch", "$w/precious.patch"],
    'diff: new file unreadable' => ['quorva_diff', "$w/old", "$w/unreadable", "$w/precious.patch", "$w/precious.patch"],
    'diff: diff file, directory read-only' => ['quorva_diff', "$w/old", "$w/old", "$dir/ro/case.patch", "$dir/ro/case.patch"],
];

function state(string $path): string
{
    clearstatcache();
    if (!file_exists($path)) {
        return 'absent';
    }
    return sprintf('%s, mode %o, %s:%s', var_export(file_get_contents($path), true), fileperms($path) & 0777,
        owner_name(fileowner($path)), owner_name(filegroup($path)));
}

function owner_name(int $id): string
{
    return $id === 0 ? 'root' : 'nobody';
}

$inodes = [];
foreach ($cases as $name => [, , , , $shown]) {
    clearstatcache();
    $inodes[$name] = @fileinode($shown);
}
file_put_contents("$dir/cases.json", json_encode($cases));
file_put_contents("$dir/child.php", '<?php
foreach (json_decode(file_get_contents($argv[1]), true) as $name => [$function, $old, $new, $diff]) {
    try {
        $function($old, $new, $diff);
        echo "ok\n";
    } catch (QuorvaException $e) {
        echo $e->getMessage(), "\n";
    }
}');
$results = explode("\n", trim(shell_exec($as_nobody . child_php("$dir/child.php", ["$dir/cases.json"], module: module_for_anyone()) . ' 2>&1')));
foreach ($cases as $name => [, , , , $shown]) {
    clearstatcache();
    $how = $inodes[$name] === false || !file_exists($shown) ? ''
        : (fileinode($shown) === $inodes[$name] ? ', same file' : ', replaced');
    echo "$name: ", str_replace($dir, '<dir>', array_shift($results)), "\n  ", state($shown), "$how\n";
}

// Root keeps the owner and group of the file it replaces.
put("$w/new-of-nobody", 'precious', 0644);
$inode = fileinode("$w/new-of-nobody");
echo "as root, nobody's new file: ", outcome(fn() => quorva_patch("$w/old", "$w/new-of-nobody", "$w/case.patch")), "\n  ";
clearstatcache();
echo state("$w/new-of-nobody"), fileinode("$w/new-of-nobody") === $inode ? ', same file' : ', replaced', "\n";
echo 'temporary files left: ', count(array_merge(glob("$w/.*quorva*"), glob("$dir/ro/.*quorva*"))), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
old file unreadable: Failed to open the old file "<dir>/w/unreadable"
  absent
diff file unreadable: Cannot open diff file "<dir>/w/unreadable.patch" in read mode
  absent
new file absent, directory read-only: Failed to create the new file "<dir>/ro/new"
  absent
new file writable, directory read-only: ok
  'BCDxyz', mode 640, nobody:nobody, same file
new file read-only, directory read-only: Failed to create the new file "<dir>/ro/new-read-only"
  'precious', mode 444, nobody:nobody, same file
new file read-only, directory writable: Failed to create the new file "<dir>/w/new-read-only"
  'precious', mode 444, nobody:nobody, same file
new file root's, writable by all: ok
  'BCDxyz', mode 666, root:root, same file
diff: old file unreadable: Failed to open the old file "<dir>/w/unreadable"
  'precious', mode 644, nobody:nobody, same file
diff: new file unreadable: Failed to open the new file "<dir>/w/unreadable"
  'precious', mode 644, nobody:nobody, same file
diff: diff file, directory read-only: Cannot open the diff file "<dir>/ro/case.patch" in write mode
  absent
as root, nobody's new file: ok
  'BCDxyz', mode 640, nobody:nobody, replaced
temporary files left: 0
