--TEST--
quorva_diff: a fatal error in a stream wrapper's or a filter's script while the body is written ends that request alone; the same process then diffs normally, with no thread left behind
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if (!is_dir('/proc/self/task')) die('skip needs /proc/self/task');
exec('timeout --version 2>/dev/null', $unused, $status);
if ($status !== 0) die('skip needs timeout(1)');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
// Inputs that share nothing, so that the body is long and written while the
// workers still search ahead of the walk; and a small pair for the diffs after.
file_put_contents("$dir/old", noise(3 << 20, 1));
file_put_contents("$dir/new", noise(3 << 20, 2));
file_put_contents("$dir/small.old", noise(256 << 10, 3));
file_put_contents("$dir/small.new", substr_replace(file_get_contents("$dir/small.old"), 'an edit', 1000, 7));

// The built-in web server serves request after request in one process, as a
// php-fpm worker does. Each request runs one case; "normal" diffs and patches back.
copy(__DIR__ . '/quorva_threads.inc', "$dir/quorva_threads.inc");
file_put_contents("$dir/router.php", <<<'PHP'
<?php
$dir = __DIR__;
$case = $_GET['case'];
require __DIR__ . '/quorva_threads.inc';
// Fails at the given write: the script's own fatal error, a compile error, or the
// time limit acted on at the next opcode of the wrapper's script.
function give_up(string $how): void
{
    switch ($how) {
        case 'user error':
            trigger_error('the script gives up', E_USER_ERROR);
        case 'compile error':
            eval('function twice() {} function twice() {}');
        case 'time limit':
            set_time_limit(1);
            for (;;) {
            }
    }
}
class FailingStream
{
    public $context;
    public static string $how = '';
    private int $writes = 0;
    public function stream_open(string $path, string $mode, int $options, ?string &$opened): bool
    {
        return true;
    }
    public function stream_write(string $data): int
    {
        if (++$this->writes === 3) {
            give_up(self::$how);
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
class FailingFilter extends php_user_filter
{
    private int $buckets = 0;
    public function filter($in, $out, &$consumed, bool $closing): int
    {
        while ($bucket = stream_bucket_make_writeable($in)) {
            if (++$this->buckets === 3) {
                give_up('user error');
            }
            $consumed += $bucket->datalen;
            stream_bucket_append($out, $bucket);
        }
        return PSFS_PASS_ON;
    }
}
stream_wrapper_register('failing', 'FailingStream');
stream_filter_register('failing.filter', 'FailingFilter');
if ($case === 'normal') {
    quorva_diff("$dir/small.old", "$dir/small.new", "$dir/normal.patch");
    quorva_patch("$dir/small.old", "$dir/rebuilt", "$dir/normal.patch");
    echo file_get_contents("$dir/rebuilt") === file_get_contents("$dir/small.new") ? 'diffed and patched back' : 'wrong bytes';
    echo ', threads: ', settled_thread_count(1);
    exit;
} elseif ($case === 'filter') {
    quorva_diff("$dir/old", "$dir/new", "php://filter/write=failing.filter/resource=$dir/filtered.patch");
} else {
    FailingStream::$how = $case;
    quorva_diff("$dir/old", "$dir/new", 'failing://diff');
}
echo "\nnot reached";
PHP);

$argv = child_php_argv("$dir/router.php", [], ['memory_limit' => '-1', 'html_errors' => '0', 'display_errors' => '1', 'log_errors' => '0']);
// The server is bounded in time, so that it ends by itself even when this test is
// stopped before it can end it.
$server = null;
register_shutdown_function(function () use (&$server) {
    if ($server) {
        proc_terminate($server);
        proc_close($server);
    }
});
for ($attempt = 0; ; $attempt++) {
    $port = random_int(20000, 60000);
    $server_argv = $argv;
    array_splice($server_argv, count($server_argv) - 1, 0, ['-S', "127.0.0.1:$port"]);
    $server = proc_open(array_merge(['timeout', '-k', '5', '300'], $server_argv),
        [0 => ['file', '/dev/null', 'r'], 1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
    for ($wait = 0; $wait < 100 && !($socket = @fsockopen('127.0.0.1', $port, $errno, $error, 0.1)); $wait++) {
        usleep(50000);
    }
    if ($socket) {
        fclose($socket);
        break;
    }
    proc_terminate($server);
    proc_close($server);
    $server = null;
    if ($attempt === 5) {
        die("the server did not start\n");
    }
}
// The server is the child of timeout(1).
$timeout_pid = proc_get_status($server)['pid'];
$pid = (int) trim((string) @file_get_contents("/proc/$timeout_pid/task/$timeout_pid/children"));
$get = function (string $case) use ($port): string {
    $context = stream_context_create(['http' => ['timeout' => 60, 'ignore_errors' => true]]);
    $body = @file_get_contents("http://127.0.0.1:$port/?case=" . urlencode($case), false, $context);
    if ($body === false) {
        return 'no answer';
    }
    return preg_replace('/^\s*(PHP )?Fatal error: +(.*?) in \S+ on line \d+\s*$/s', 'Fatal error: $2', trim($body));
};

echo 'first: ', $get('normal'), "\n";
foreach (['user error', 'compile error', 'time limit', 'filter'] as $case) {
    echo "$case: ", $get($case), "\n";
    echo '  then: ', $get('normal'), '; the server\'s threads: ', count(glob("/proc/$pid/task/*")),
        '; left beside the files: ', count(glob("$dir/.*quorva*")), "\n";
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECTF--
first: diffed and patched back, threads: 1
user error: Fatal error: the script gives up
  then: diffed and patched back, threads: 1; the server's threads: 1; left beside the files: 0
compile error: Fatal error: Cannot redeclare %s
  then: diffed and patched back, threads: 1; the server's threads: 1; left beside the files: 0
time limit: Fatal error: Maximum execution time of 1 second exceeded
  then: diffed and patched back, threads: 1; the server's threads: 1; left beside the files: 0
filter: Fatal error: the script gives up
  then: diffed and patched back, threads: 1; the server's threads: 1; left beside the files: 0
