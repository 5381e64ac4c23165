--TEST--
quorva_diff: at no moment of a call more threads than its cap, its own included, sampled while the body is written; the cap is the usable cores by default and above them (here an affinity of two cores)
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if (!is_dir('/proc/self/task')) die('skip needs /proc/self/task');
exec('taskset -p ' . getmypid() . ' 2>/dev/null', $unused, $status);
if ($status !== 0) die('skip needs taskset(1)');
if ((int) shell_exec('nproc 2>/dev/null') < 2) die('skip needs two usable cores');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
// A new file with every fourth byte of the old changed: a body of three bzip2
// blocks that the walk writes steadily, so that their compressed bytes reach the
// diff file while the engine's workers still search.
$old = noise(2 << 20, 1);
$new = $old;
$mask = noise(1 << 19, 2);
for ($i = 0, $n = strlen($new); $i < $n; $i += 4) {
    $new[$i] = chr(ord($new[$i]) ^ (ord($mask[$i >> 2]) | 1));
}
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", $new);
copy(__DIR__ . '/quorva_threads.inc', "$dir/quorva_threads.inc");
file_put_contents("$dir/child.php", <<<'PHP'
<?php
require __DIR__ . '/quorva_threads.inc';
// A diff file that counts the process's threads at every write. A count over the
// cap must hold once settled, so that a thread just joined and still listed by the
// kernel is not taken for one that runs.
class CountingStream
{
    public $context;
    public static int $cap = 0;
    public static int $over = 0;
    public function stream_open(string $path, string $mode, int $options, ?string &$opened): bool
    {
        return true;
    }
    public function stream_write(string $data): int
    {
        if (self::$over === 0 && thread_count() > self::$cap && ($settled = settled_thread_count(self::$cap)) > self::$cap) {
            self::$over = $settled;
        }
        return strlen($data);
    }
    public function stream_flush(): bool
    {
        return true;
    }
    public function stream_stat(): array|false
    {
        return [];
    }
}
stream_wrapper_register('counting', 'CountingStream');
$dir = __DIR__;
foreach (['no option' => [], 'threads => 1000' => ['threads' => 1000]] as $name => $options) {
    CountingStream::$cap = 2;
    CountingStream::$over = 0;
    quorva_diff("$dir/old", "$dir/new", 'counting://diff', $options);
    echo $name, ': ', CountingStream::$over === 0 ? 'within 2' : CountingStream::$over . ' threads over a cap of 2', "\n";
}
PHP);
// The first two cores this process may use.
exec('taskset -pc ' . getmypid(), $affinity);
preg_match('/:\s*(\S+)$/', $affinity[0], $list);
$cores = [];
foreach (explode(',', $list[1]) as $range) {
    [$from, $to] = array_pad(explode('-', $range), 2, null);
    $cores = array_merge($cores, range((int) $from, (int) ($to ?? $from)));
}
echo child_output('taskset -c ' . $cores[0] . ',' . $cores[1] . ' ' . child_php("$dir/child.php", [], ['memory_limit' => '-1'])), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
no option: within 2
threads => 1000: within 2
