--TEST--
quorva_patch: a new file with an access control list is written in place, so that the list stays
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
$probe = tempnam(sys_get_temp_dir(), 'quorva-acl-');
exec('setfacl -m u:nobody:r ' . escapeshellarg($probe) . ' 2>/dev/null', $output, $status);
unlink($probe);
if ($status !== 0) die('skip needs setfacl and a file system with access control lists');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
file_put_contents("$dir/old", 'ABCDEFGH');
chmod("$dir/old", 0640);
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
file_put_contents("$dir/new", 'precious');
exec('setfacl -m u:nobody:r ' . escapeshellarg("$dir/new"));
clearstatcache();
$inode = fileinode("$dir/new");
echo outcome(fn() => quorva_patch("$dir/old", "$dir/new", "$dir/case.patch")), "\n";
clearstatcache();
echo file_get_contents("$dir/new"), ', ', fileinode("$dir/new") === $inode ? 'same file' : 'replaced', "\n";
echo str_contains(shell_exec('getfacl -c ' . escapeshellarg("$dir/new") . ' 2>/dev/null'), 'user:nobody:r') ? 'list kept' : 'list lost', "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
ok
BCDxyz, same file
list kept
