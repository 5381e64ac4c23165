--TEST--
quorva_patch and quorva_diff as root refuse another user's file or link in a sticky shared directory wherever the system refuses a write in place or to follow the link
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
if (trim((string) shell_exec('id -u')) !== '0') die('skip needs root, whom the rule binds as well');
if (!is_writable('/proc/sys/fs/protected_regular') || !is_writable('/proc/sys/fs/protected_symlinks')) {
    die('skip needs to set fs.protected_regular and fs.protected_symlinks');
}
if (getenv('USE_ZEND_ALLOC') === '0') die('skip sets a system-wide setting, which the plain run tests');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
chmod($dir, 0755);
umask(022);
// The settings are the whole system's: other runs of this test wait for this one,
// which puts them back as it found them.
$setting = '/proc/sys/fs/protected_regular';
$links_setting = '/proc/sys/fs/protected_symlinks';
$lock = fopen(sys_get_temp_dir() . '/quorva-protected-regular.lock', 'c');
flock($lock, LOCK_EX);
file_put_contents("$dir/level-before", file_get_contents($setting));
file_put_contents("$dir/links-level-before", file_get_contents($links_setting));
file_put_contents("$dir/old", 'ABCDEFGH');
file_put_contents("$dir/case.patch", patch_file(6, record("\x01\x01\x01", 'xyz', 0)));
// Shared directories as /tmp is one, owned by root: one anybody may write, one only
// its group.
mkdir("$dir/world");
chmod("$dir/world", 01777);
mkdir("$dir/group");
chmod("$dir/group", 01770);

// Files that nobody planted, as the names the calls write. The uid is a number, which
// every PHP build takes as it is; a name some builds cannot look up.
$nobody = (int) trim(shell_exec('id -u nobody'));
function plant(string $path): void
{
    global $nobody;
    @unlink($path);
    file_put_contents($path, 'planted');
    chmod($path, 0666);
    chown($path, $nobody);
}

function php_write(string $path): string
{
    plant($path);
    return @file_put_contents($path, 'written') === false ? 'refused' : 'written';
}

foreach ([0, 1, 2] as $level) {
    file_put_contents($setting, "$level\n");
    foreach (['world', 'group'] as $shared) {
        plant("$dir/$shared/new");
        plant("$dir/$shared/case.diff");
        $patch = outcome(fn() => quorva_patch("$dir/old", "$dir/$shared/new", "$dir/case.patch"));
        $diff = outcome(fn() => quorva_diff("$dir/old", "$dir/old", "$dir/$shared/case.diff"));
        clearstatcache();
        $owners = array_unique([user_name(fileowner("$dir/$shared/new")), user_name(fileowner("$dir/$shared/case.diff"))]);
        echo str_replace($dir, '<dir>', "level $level, $shared: patch: $patch; diff: $diff\n"),
            '  the file of ', implode(', ', $owners), '; PHP writes it in place: ', php_write("$dir/$shared/php"), "\n";
    }
}
file_put_contents($setting, file_get_contents("$dir/level-before"));
unlink("$dir/level-before");

// Links that nobody planted, to a file of root's: the system follows one only at
// fs.protected_symlinks 0, or where others may not write the directory, and PHP,
// which follows links itself, would write through it at any level.
foreach ([0, 1] as $level) {
    file_put_contents($links_setting, "$level\n");
    foreach (['world', 'group'] as $shared) {
        file_put_contents("$dir/root-file", "root's");
        @unlink("$dir/$shared/link");
        symlink("$dir/root-file", "$dir/$shared/link");
        // PHP's lchown() follows the link on some builds.
        exec("chown -h $nobody " . escapeshellarg("$dir/$shared/link"));
        $patch = outcome(fn() => quorva_patch("$dir/old", "$dir/$shared/link", "$dir/case.patch"));
        // The diff file by a relative path, from the working directory.
        chdir("$dir/$shared");
        $diff = outcome(fn() => quorva_diff("$dir/old", "$dir/old", 'link'));
        exec('cat ' . escapeshellarg("$dir/$shared/link") . ' >/dev/null 2>&1', $unused, $status);
        echo str_replace($dir, '<dir>', "links level $level, $shared: patch: $patch; diff: $diff\n"), "  root's file ",
            file_get_contents("$dir/root-file") === "root's" ? 'is as it was' : 'was written',
            '; a plain program follows the link: ', $status === 0 ? 'yes' : 'no', "\n";
    }
}
file_put_contents($links_setting, file_get_contents("$dir/links-level-before"));
unlink("$dir/links-level-before");
flock($lock, LOCK_UN);

function user_name(int $id): string
{
    return $id === 0 ? 'root' : 'nobody';
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
// Only a run that stopped halfway leaves a setting changed, and its level.
foreach (['level-before' => 'protected_regular', 'links-level-before' => 'protected_symlinks'] as $saved => $name) {
    if (is_file(scratch_dir() . "/$saved")) {
        $lock = fopen(sys_get_temp_dir() . '/quorva-protected-regular.lock', 'c');
        flock($lock, LOCK_EX);
        @file_put_contents("/proc/sys/fs/$name", file_get_contents(scratch_dir() . "/$saved"));
    }
}
remove_scratch_dir();
?>
--EXPECT--
level 0, world: patch: ok; diff: ok
  the file of nobody; PHP writes it in place: written
level 0, group: patch: ok; diff: ok
  the file of nobody; PHP writes it in place: written
level 1, world: patch: Failed to create the new file "<dir>/world/new"; diff: Cannot open the diff file "<dir>/world/case.diff" in write mode
  the file of nobody; PHP writes it in place: refused
level 1, group: patch: ok; diff: ok
  the file of nobody; PHP writes it in place: written
level 2, world: patch: Failed to create the new file "<dir>/world/new"; diff: Cannot open the diff file "<dir>/world/case.diff" in write mode
  the file of nobody; PHP writes it in place: refused
level 2, group: patch: Failed to create the new file "<dir>/group/new"; diff: Cannot open the diff file "<dir>/group/case.diff" in write mode
  the file of nobody; PHP writes it in place: refused
links level 0, world: patch: ok; diff: ok
  root's file was written; a plain program follows the link: yes
links level 0, group: patch: ok; diff: ok
  root's file was written; a plain program follows the link: yes
links level 1, world: patch: Failed to create the new file "<dir>/world/link"; diff: Cannot open the diff file "link" in write mode
  root's file is as it was; a plain program follows the link: no
links level 1, group: patch: ok; diff: ok
  root's file was written; a plain program follows the link: yes
