--TEST--
quorva_patch: a plain new file is replaced whole by a rename; links, devices and other wrappers are written as before
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
if (!is_readable('/proc/self/maps')) die('skip needs /proc/self/maps');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
umask(022);
mkdir("$dir/sub");
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));

function describe(string $path): string
{
    clearstatcache();
    if (!file_exists($path)) {
        return 'absent';
    }
    return sprintf('%s, mode %o', var_export(file_get_contents($path), true), fileperms($path) & 0777);
}

// A path as long as the host allows, 4,094 bytes, with a short last name.
$long = "$dir/deep";
while (strlen($long) < 3800) {
    $long .= '/' . str_repeat('d', 200);
}
$long .= '/' . str_repeat('d', 4094 - strlen($long) - strlen('/new') - 1);
mkdir($long, 0700, true);
$long .= '/new';

// Each case: the new file's path, what to set up first, and what to tell afterwards
// beyond what the path holds. An existing file is kept open by a reader meanwhile:
// a replacement leaves the reader with the old bytes, a write in place does not.
$cases = [
    'absent' => ["$dir/new", fn() => null],
    'existing' => ["$dir/new", fn() => file_put_contents("$dir/new", 'precious')],
    'the old file itself' => ["$dir/old", fn() => null],
    'a file:// URL' => ["file://$dir/new", fn() => file_put_contents("$dir/new", 'precious')],
    'a relative link into another directory' => ["$dir/link", function () use ($dir) {
        file_put_contents("$dir/sub/target", 'precious');
        symlink('sub/target', "$dir/link");
    }],
    'a link to that link' => ["$dir/link2", function () use ($dir) {
        file_put_contents("$dir/sub/target", 'precious');
        symlink('link', "$dir/link2");
    }],
    'a path of 4,094 bytes' => [$long, fn() => file_put_contents($long, 'precious')],
    'a link to nothing' => ["$dir/dangling", fn() => symlink('sub/missing', "$dir/dangling")],
    'a second hard link' => ["$dir/hard", function () use ($dir) {
        file_put_contents("$dir/sub/first", 'precious');
        link("$dir/sub/first", "$dir/hard");
    }],
];
foreach ($cases as $name => [$new, $setup]) {
    file_put_contents("$dir/old", 'ABCDEFGH');
    chmod("$dir/old", 0640);
    $setup();
    $local = str_replace('file://', '', $new);
    clearstatcache();
    $reader = is_file($local) ? fopen($local, 'rb') : null;
    $inode = is_file($local) ? fileinode($local) : null;
    $result = outcome(fn() => quorva_patch("$dir/old", $new, "$dir/case.patch"));
    clearstatcache();
    echo str_replace($long, '<long path>', "$name: $result\n  holds "), describe($local);
    if ($inode !== null) {
        echo fileinode($local) === $inode ? ', written in place' : ', replaced';
        echo ', the reader sees ', var_export(fread($reader, 100), true);
    }
    if (is_link($local)) {
        echo ', still a link to ', readlink($local);
    }
    echo "\n";
}
echo 'hard link partner: ', describe("$dir/sub/first"), "\n";
echo 'target of a link to nothing: ', describe("$dir/sub/missing"), "\n";

// Not plain files: a device stays a device, and another wrapper writes through.
file_put_contents("$dir/old", 'ABCDEFGH');
echo '/dev/null: ', outcome(fn() => quorva_patch("$dir/old", '/dev/null', "$dir/case.patch"));
clearstatcache();
echo ', still a character device: ', var_export(filetype('/dev/null') === 'char', true), "\n";
echo 'php://filter: ', outcome(fn() => quorva_patch("$dir/old", "php://filter/write=string.rot13/resource=$dir/new.txt", "$dir/case.patch"));
echo ', holds ', var_export(file_get_contents("$dir/new.txt"), true), "\n";

// A link inside open_basedir to a file outside it is refused before anything opens
// (in a child: a script cannot widen open_basedir again).
mkdir("$dir/inside");
file_put_contents("$dir/outside", 'precious');
symlink('../outside', "$dir/inside/link");
file_put_contents("$dir/inside/old", 'ABCDEFGH');
copy("$dir/case.patch", "$dir/inside/case.patch");
file_put_contents("$dir/child.php", '<?php try { quorva_patch($argv[1], $argv[2], $argv[3]); echo "ok"; }
    catch (QuorvaException $e) { echo $e->getMessage(); }');
echo 'a link out of open_basedir: ', str_replace($dir, '<dir>', shell_exec(child_php("$dir/child.php",
    ["$dir/inside/old", "$dir/inside/link", "$dir/inside/case.patch"], ['open_basedir' => "$dir/inside"]) . ' 2>&1'));
echo ', outside file holds ', describe("$dir/outside"), "\n";

$left = array_merge(leftovers("$dir/x"), glob("$dir/sub/.*quorva*") ?: [], glob("$dir/inside/.*quorva*") ?: []);
echo 'temporary files left: ', count($left), "\n";
var_dump(error_get_last());
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
absent: ok
  holds 'BCDxyz', mode 640
existing: ok
  holds 'BCDxyz', mode 640, replaced, the reader sees 'precious'
the old file itself: ok
  holds 'BCDxyz', mode 640, replaced, the reader sees 'ABCDEFGH'
a file:// URL: ok
  holds 'BCDxyz', mode 640, replaced, the reader sees 'precious'
a relative link into another directory: ok
  holds 'BCDxyz', mode 640, replaced, the reader sees 'precious', still a link to sub/target
a link to that link: ok
  holds 'BCDxyz', mode 640, replaced, the reader sees 'precious', still a link to link
a path of 4,094 bytes: ok
  holds 'BCDxyz', mode 640, replaced, the reader sees 'precious'
a link to nothing: ok
  holds 'BCDxyz', mode 640, still a link to sub/missing
a second hard link: ok
  holds 'BCDxyz', mode 640, written in place, the reader sees 'BCDxyz'
hard link partner: 'BCDxyz', mode 640
target of a link to nothing: 'BCDxyz', mode 640
/dev/null: ok, still a character device: true
php://filter: ok, holds 'OPQklm'
a link out of open_basedir: Failed to create the new file "<dir>/inside/link", outside file holds 'precious', mode 644
temporary files left: 0
NULL
