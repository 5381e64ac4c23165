--TEST--
quorva_patch: a fatal error in the diff file's stream wrapper while the body is read, with a part of the new file already written, leaves the target as it was, no file beside it, and no thread behind
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if (!is_dir('/proc/self/task')) die('skip needs /proc/self/task');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
// A new file of 4 MiB, of which more than a MiB is rebuilt before the stream fails.
$old = noise(1 << 20, 1);
$new = $old . noise(3 << 20, 2);
file_put_contents("$dir/old", $old);
file_put_contents("$dir/case.patch", appending_patch($old, substr($new, strlen($old))));
copy(__DIR__ . '/quorva_threads.inc', "$dir/quorva_threads.inc");
file_put_contents("$dir/child.php", <<<'PHP'
<?php
require __DIR__ . '/quorva_threads.inc';
// Serves a file, and gives up once it has served more than 2 MiB of it.
class FailingStream
{
    public static string $how = '';
    public $context;
    private string $data;
    private int $served = 0;
    public function stream_open(string $path, string $mode, int $options, ?string &$opened): bool
    {
        $this->data = file_get_contents(substr($path, strlen('failing://')));
        return true;
    }
    public function stream_read(int $count): string|false
    {
        if ($this->served > (2 << 20)) {
            switch (self::$how) {
                case 'compile error':
                    eval('function twice() {} function twice() {}');
                case 'memory limit':
                    $this->data .= str_repeat('x', 1 << 30);
                case 'time limit':
                    set_time_limit(1);
                    for (;;) {
                    }
            }
        }
        $bytes = substr($this->data, $this->served, $count);
        $this->served += strlen($bytes);
        return $bytes;
    }
    public function stream_eof(): bool
    {
        return $this->served >= strlen($this->data);
    }
    public function stream_stat(): array|false
    {
        return [];
    }
}
stream_wrapper_register('failing', 'FailingStream');
FailingStream::$how = $argv[1];
register_shutdown_function(function () {
    echo "\nthreads: ", settled_thread_count(1);
});
quorva_patch($argv[2], $argv[3], "failing://$argv[4]");
echo "\nnot reached";
PHP);
foreach (['compile error', 'memory limit', 'time limit'] as $how) {
    file_put_contents("$dir/target", 'precious');
    $output = child_output(child_php("$dir/child.php", [$how, "$dir/old", "$dir/target", "$dir/case.patch"],
        ['memory_limit' => '64M', 'display_errors' => '1', 'html_errors' => '0', 'log_errors' => '0']));
    preg_match('/threads: (\d+)/', $output, $threads);
    printf("%s: %s; threads after it: %s; target %s; left beside it: %d\n", $how,
        str_contains($output, 'Fatal error') ? 'fatal error' : "unexpected output: $output", $threads[1] ?? 'none',
        file_get_contents("$dir/target") === 'precious' ? 'untouched' : 'CHANGED', count(leftovers("$dir/target")));
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
compile error: fatal error; threads after it: 1; target untouched; left beside it: 0
memory limit: fatal error; threads after it: 1; target untouched; left beside it: 0
time limit: fatal error; threads after it: 1; target untouched; left beside it: 0
