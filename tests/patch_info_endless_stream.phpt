--TEST--
quorva_patch_info on a stream without end: a header that is not one is refused at once, and a good header followed by endless bytes meets the time limit with the host's ordinary error before the hard limit
--EXTENSIONS--
quorva
--SKIPIF--
<?php
require __DIR__ . '/quorva_child.inc';
if ($why = children_unavailable()) die("skip $why");
if (!is_readable('/dev/zero') || !is_readable('/dev/urandom')) die('skip needs /dev/zero and /dev/urandom');
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
require __DIR__ . '/quorva_child.inc';
$dir = scratch_dir();
file_put_contents("$dir/header", patch_header(5));
$cases = [
    '/dev/zero' => ['/dev/zero', ''],
    '/dev/urandom' => ['/dev/urandom', ''],
    'a pipe of zeros' => ['php://stdin', '< /dev/zero'],
    'a pipe: a good header, then zeros' => ['php://stdin', '< <(cat ' . escapeshellarg("$dir/header") . ' /dev/zero 2>/dev/null)'],
];
foreach ($cases as $name => [$path, $input]) {
    file_put_contents("$dir/child.php", <<<PHP
<?php
register_shutdown_function(function () {
    echo "\\nshutdown ran\\n";
});
set_time_limit(1);
try {
    var_dump(quorva_patch_info('$path'));
} catch (QuorvaException \$e) {
    echo \$e->getMessage(), "\\n";
}
PHP);
    $command = child_php("$dir/child.php", [], ['hard_timeout' => '1']);
    exec('bash -c ' . escapeshellarg("$command $input 2>&1"), $output, $status);
    $said = preg_replace('/ in \S+ on line \d+/', '', implode(' / ', array_filter($output, 'strlen')));
    unset($output);
    printf("%s: exit %d; %s\n", $name, $status, $said);
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
/dev/zero: exit 0; The diff file is corrupted (invalid header information) / shutdown ran
/dev/urandom: exit 0; The diff file is corrupted (invalid header information) / shutdown ran
a pipe of zeros: exit 0; The diff file is corrupted (invalid header information) / shutdown ran
a pipe: a good header, then zeros: exit 255; Fatal error: Maximum execution time of 1 second exceeded / shutdown ran
