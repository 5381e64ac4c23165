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

// A path of the given length ending in "/new", its directories made. The host
// allows 4,094 bytes; a name that long leaves no room for a temporary name beside it.
function long_path(string $dir, int $length): string
{
    $path = "$dir/deep-$length";
    while (strlen($path) < 3800) {
        $path .= '/' . str_repeat('d', 200);
    }
    $path .= '/' . str_repeat('d', $length - strlen($path) - strlen('/new') - 1);
    @mkdir($path, 0700, true);
    return "$path/new";
}
$shown = [];
foreach ([4071, 4094, 4095] as $length) {
    $long[$length] = long_path($dir, $length);
    $shown[$long[$length]] = "<path of $length bytes>";
}
$longest_name = "$dir/" . str_repeat('n', 255);
$shown[$longest_name] = '<last name of 255 bytes>';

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
    'a path of 4,071 bytes' => [$long[4071], fn() => file_put_contents($long[4071], 'precious')],
    'a path of 4,094 bytes' => [$long[4094], fn() => file_put_contents($long[4094], 'precious')],
    'a last name of 255 bytes' => [$longest_name, fn() => file_put_contents($longest_name, 'precious')],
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
    echo strtr("$name: $result\n  holds ", $shown), describe($local);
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
// One byte more is beyond the host: neither PHP nor the functions can create it.
echo strtr('a path of 4,095 bytes: ' . outcome(fn() => quorva_patch("$dir/old", $long[4095], "$dir/case.patch")) . '; '
    . outcome(fn() => quorva_diff("$dir/old", "$dir/old", $long[4095])), $shown),
    '; PHP writes it: ', var_export(@file_put_contents($long[4095], 'x') !== false, true), "\n";
error_clear_last();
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
a path of 4,071 bytes: ok
  holds 'BCDxyz', mode 640, replaced, the reader sees 'precious'
a path of 4,094 bytes: ok
  holds 'BCDxyz', mode 640, replaced, the reader sees 'precious'
a last name of 255 bytes: ok
  holds 'BCDxyz', mode 640, replaced, the reader sees 'precious'
a link to nothing: ok
  holds 'BCDxyz', mode 640, still a link to sub/missing
a second hard link: ok
  holds 'BCDxyz', mode 640, written in place, the reader sees 'BCDxyz'
hard link partner: 'BCDxyz', mode 640
a path of 4,095 bytes: Failed to create the new file "<path of 4095 bytes>"; Cannot open the diff file "<path of 4095 bytes>" in write mode; PHP writes it: false
target of a link to nothing: 'BCDxyz', mode 640
/dev/null: ok, still a character device: true
php://filter: ok, holds 'OPQklm'
a link out of open_basedir: Failed to create the new file "<dir>/inside/link", outside file holds 'precious', mode 644
temporary files left: 0
NULL
