--TEST--
quorva_diff: reaching the memory limit inside the delta gives back the bzip2 writer's memory (checked with valgrind)
--EXTENSIONS--
quorva
--SKIPIF--
<?php
// The test runs its own valgrind, with the Zend memory manager on so that the limit
// is enforced; run-tests' valgrind mode turns that manager off.
if (getenv('USE_ZEND_ALLOC') === '0') die('skip the memory limit is not enforced without the Zend memory manager');
if (!is_readable('/proc/self/maps')) die('skip needs /proc/self/maps');
exec('valgrind --version 2>/dev/null', $output, $status);
if ($status !== 0) die('skip needs valgrind');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
$old = random_bytes(3 << 20);
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", strrev($old));
file_put_contents("$dir/child.php", '<?php quorva_diff($argv[1], $argv[2], $argv[3]);');

require __DIR__ . '/quorva_child.inc';
$command = 'valgrind -q --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite --error-exitcode=99 '
    . child_php("$dir/child.php", ["$dir/old", "$dir/new", "$dir/case.patch"], ['memory_limit' => '16M']) . ' 2>&1';
exec($command, $output, $status);
$output = implode("\n", $output);
var_dump(str_contains($output, 'Fatal error: Allowed memory size'), str_contains($output, 'definitely lost'), $status);
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
bool(true)
bool(false)
int(255)
