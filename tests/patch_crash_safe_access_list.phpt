--TEST--
quorva_patch and quorva_diff: a replaced new file or diff file keeps its access control list and user attributes, and one without a list gets none from its directory
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
$probe = tempnam(sys_get_temp_dir(), 'quorva-acl-');
exec('setfacl -m u:nobody:r ' . escapeshellarg($probe) . ' 2>/dev/null', $output, $acl_status);
exec('setfattr -n user.probe -v 1 ' . escapeshellarg($probe) . ' 2>/dev/null', $output, $attr_status);
unlink($probe);
if ($acl_status !== 0) die('skip needs setfacl and a file system with access control lists');
if ($attr_status !== 0) die('skip needs setfattr and a file system with user attributes');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
umask(022);
file_put_contents("$dir/old", 'ABCDEFGH');
chmod("$dir/old", 0640);
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
// Files created in this directory get nobody's entry from its default list.
mkdir("$dir/shared");
exec('setfacl -d -m u:nobody:rw ' . escapeshellarg("$dir/shared"));

function sh(string $format, string ...$paths): string
{
    return trim((string) shell_exec(vsprintf($format, array_map('escapeshellarg', $paths)) . ' 2>/dev/null'));
}

// What a file has beyond its bytes: the named entries of its access list and its
// user attribute.
function extras(string $path): string
{
    preg_match_all('/^user:[^:]+:\S+/m', sh('getfacl -c %s', $path), $entries);
    $note = sh('getfattr --only-values -n user.note %s', $path);
    return 'list ' . (implode(' ', $entries[0]) ?: 'none') . ', note ' . ($note === '' ? 'none' : $note);
}

// Each case: the path written, how to make it before the call, and whether it is
// the diff file rather than the new file. A write in place would leave an existing
// file what it has, and give a file it creates the directory's default list.
$cases = [
    'with a list' => ["$dir/listed", fn($path) => sh('setfacl -m u:nobody:r %s', $path), false],
    'with a user attribute' => ["$dir/noted", fn($path) => sh('setfattr -n user.note -v kept %s', $path), false],
    'with neither, in a directory with a default list' => ["$dir/shared/plain", fn($path) => sh('setfacl -b %s', $path), false],
    'absent, in a directory with a default list' => ["$dir/shared/absent", null, false],
    'a diff file with both' => ["$dir/case.diff", fn($path) => sh('setfacl -m u:nobody:r %s', $path)
        . sh('setfattr -n user.note -v kept %s', $path), true],
    'a diff file with neither, in a directory with a default list' => ["$dir/shared/case.diff",
        fn($path) => sh('setfacl -b %s', $path), true],
];
foreach ($cases as $name => [$path, $setup, $diff]) {
    $inode = null;
    if ($setup) {
        file_put_contents($path, 'precious');
        $setup($path);
        clearstatcache();
        $inode = fileinode($path);
    }
    echo "$name: ", outcome(fn() => $diff ? quorva_diff("$dir/old", "$dir/old", $path)
        : quorva_patch("$dir/old", $path, "$dir/case.patch")), "\n";
    clearstatcache();
    $bytes = file_get_contents($path);
    printf("  %s, mode %o%s, %s\n", str_starts_with($bytes, PATCH_MAGIC) ? 'a patch' : $bytes, fileperms($path) & 0777,
        $inode === null ? '' : (fileinode($path) === $inode ? ', same file' : ', replaced'), extras($path));
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
with a list: ok
  BCDxyz, mode 640, replaced, list user:nobody:r--, note none
with a user attribute: ok
  BCDxyz, mode 640, replaced, list none, note kept
with neither, in a directory with a default list: ok
  BCDxyz, mode 640, replaced, list none, note none
absent, in a directory with a default list: ok
  BCDxyz, mode 640, list user:nobody:rw-, note none
a diff file with both: ok
  a patch, mode 644, replaced, list user:nobody:r--, note kept
a diff file with neither, in a directory with a default list: ok
  a patch, mode 644, replaced, list none, note none
