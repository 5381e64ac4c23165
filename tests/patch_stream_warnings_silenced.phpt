--TEST--
quorva_patch and quorva_diff: what the host would warn about behind a stream wrapper is refused with the usual message, and nothing is printed
--EXTENSIONS--
quorva
zlib
--SKIPIF--
<?php
require __DIR__ . '/quorva_files.inc';
if ($reason = bzip2_unavailable()) die("skip $reason");
?>
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = realpath(scratch_dir());
mkdir("$dir/in");
mkdir("$dir/out");
file_put_contents("$dir/in/old", 'ABCDEFGH');
file_put_contents("$dir/out/secret", 'ABCDEFGH');
file_put_contents("$dir/in/kept", 'KEPT');
file_put_contents("$dir/in/patch", patch_file(3, record('', 'abc', 0)));
file_put_contents("$dir/in/patch.b64", base64_encode(file_get_contents("$dir/in/patch")));
// A stream whose reads warn from the given read on.
class WarningStream
{
    public static int $from = 1;
    public $context;
    private int $reads = 0;
    private string $data;
    public function stream_open(string $path, string $mode, int $options, ?string &$opened): bool
    {
        $this->data = $mode[0] === 'r' ? file_get_contents(substr($path, strlen('warning://'))) : '';
        return true;
    }
    public function stream_read(int $count): string|false
    {
        if (++$this->reads >= self::$from) {
            trigger_error('the disk is failing', E_USER_WARNING);
        }
        $bytes = substr($this->data, 0, $count);
        $this->data = (string) substr($this->data, $count);
        return $bytes;
    }
    public function stream_write(string $data): int
    {
        trigger_error('the disk is failing', E_USER_WARNING);
        return strlen($data);
    }
    public function stream_eof(): bool
    {
        return $this->data === '';
    }
    public function stream_stat(): array|false
    {
        return [];
    }
}
stream_wrapper_register('warning', 'WarningStream');
// A body long enough for several reads.
file_put_contents("$dir/in/long.patch", patch_file(1 << 20, record('', random_bytes(1 << 20), 0)));

$said = [];
set_error_handler(function (int $type, string $message) use (&$said) {
    $said[] = $message;
    return true;
});
ini_set('open_basedir', "$dir/in");

$in = "$dir/in";
$out = "$dir/out";
$cases = [
    'patch: diff file outside, through zlib' => fn() => quorva_patch("$in/old", "$in/new", "compress.zlib://$out/secret"),
    'patch: diff file outside, through a filter' => fn() => quorva_patch("$in/old", "$in/new", "php://filter/resource=$out/secret"),
    'patch: new file outside, through zlib' => fn() => quorva_patch("$in/old", "compress.zlib://$out/new", "$in/patch"),
    'diff: old file outside, through zlib' => fn() => quorva_diff("compress.zlib://$out/secret", "$in/old", "$in/new.patch"),
    'diff: new file outside, through a filter' => fn() => quorva_diff("$in/old", "php://filter/resource=$out/secret", "$in/new.patch"),
    'diff: diff file outside, through zlib' => fn() => quorva_diff("$in/old", "$in/old", "compress.zlib://$out/new.patch"),
    'patch: unknown read filter on the diff file' => fn() => quorva_patch("$in/old", "$in/new", "php://filter/read=no.such.filter/resource=$in/patch"),
    'patch: unknown write filter on the new file' => fn() => quorva_patch("$in/old", "php://filter/write=no.such.filter/resource=$in/new", "$in/patch"),
    'patch: unknown write filter over an existing new file' => fn() => quorva_patch("$in/old", "php://filter/write=no.such.filter/resource=$in/kept", "$in/patch"),
    'diff: unknown filter over an existing diff file' => fn() => quorva_diff("$in/old", "$in/old", "php://filter/string.rot13|no.such.filter/resource=$in/kept"),
    'diff: unknown filter on a nested resource' => fn() => quorva_diff("$in/old", "$in/old", "php://filter/resource=php://filter/write=no%2esuch%2efilter/resource=$in/kept"),
    'diff: unknown read filter on the old file' => fn() => quorva_diff("php://filter/read=no.such.filter/resource=$in/old", "$in/old", "$in/new.patch"),
    'diff: unknown read filter on the new file' => fn() => quorva_diff("$in/old", "php://filter/read=no.such.filter/resource=$in/old", "$in/new.patch"),
    'patch: a new file that cannot be written' => fn() => quorva_patch("$in/old", 'data:,abc', "$in/patch"),
    'diff: a diff file that cannot be written' => fn() => quorva_diff("$in/old", "$in/old", 'php://filter/resource=data:,abc'),
    'patch: diff file warns on its first read' => function () use ($in) {
        WarningStream::$from = 1;
        quorva_patch("$in/old", "$in/new2", "warning://$in/long.patch");
    },
    'patch: diff file warns within the body' => function () use ($in) {
        WarningStream::$from = 3;
        quorva_patch("$in/old", "$in/new2", "warning://$in/long.patch");
    },
    'diff: new file warns within' => function () use ($in) {
        WarningStream::$from = 3;
        quorva_diff("$in/old", "warning://$in/long.patch", "$in/new.patch");
    },
    'patch: new file warns when written' => fn() => quorva_patch("$in/old", "warning://$in/new3", "$in/patch"),
    'diff: diff file warns when written' => fn() => quorva_diff("$in/old", "$in/old", "warning://$in/x.patch"),
    'patch: a known read filter is applied' => fn() => quorva_patch("$in/old", "$in/new", "php://filter/read=convert.base64-decode/resource=$in/patch.b64"),
];
// A wrapper the host does not know, in each of the six positions.
foreach (['diff: old file' => fn($url) => quorva_diff($url, "$in/old", "$in/new.patch"),
          'diff: new file' => fn($url) => quorva_diff("$in/old", $url, "$in/new.patch"),
          'diff: diff file' => fn($url) => quorva_diff("$in/old", "$in/old", $url),
          'patch: old file' => fn($url) => quorva_patch($url, "$in/new4", "$in/patch"),
          'patch: new file' => fn($url) => quorva_patch("$in/old", $url, "$in/patch"),
          'patch: diff file' => fn($url) => quorva_patch("$in/old", "$in/new4", $url)] as $position => $call) {
    $cases["$position with an unknown wrapper"] = fn() => $call('no-such-wrapper://x');
}
foreach ($cases as $name => $call) {
    echo $name, ': ', str_replace($dir, 'DIR', outcome($call)), "\n";
}
// The exception thrown is the module's own alone, with no warning's behind it.
try {
    quorva_diff("$in/old", "$in/old", "warning://$in/x.patch");
} catch (QuorvaException $e) {
    echo 'behind it: ', var_export($e->getPrevious(), true), "\n";
}
clearstatcache();
echo 'new file: ', file_state("$in/new"), '; kept: ', file_state("$in/kept"), '; others: ', file_state("$in/new2"), ', ', file_state("$in/new.patch"), "\n";
echo 'the host said: ', json_encode($said), '; last error: ', json_encode(error_get_last()), "\n";
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
patch: diff file outside, through zlib: Cannot open diff file "compress.zlib://DIR/out/secret" in read mode
patch: diff file outside, through a filter: Cannot open diff file "php://filter/resource=DIR/out/secret" in read mode
patch: new file outside, through zlib: Failed to create the new file "compress.zlib://DIR/out/new"
diff: old file outside, through zlib: Failed to open the old file "compress.zlib://DIR/out/secret"
diff: new file outside, through a filter: Failed to open the new file "php://filter/resource=DIR/out/secret"
diff: diff file outside, through zlib: Cannot open the diff file "compress.zlib://DIR/out/new.patch" in write mode
patch: unknown read filter on the diff file: Cannot open diff file "php://filter/read=no.such.filter/resource=DIR/in/patch" in read mode
patch: unknown write filter on the new file: Failed to create the new file "php://filter/write=no.such.filter/resource=DIR/in/new"
patch: unknown write filter over an existing new file: Failed to create the new file "php://filter/write=no.such.filter/resource=DIR/in/kept"
diff: unknown filter over an existing diff file: Cannot open the diff file "php://filter/string.rot13|no.such.filter/resource=DIR/in/kept" in write mode
diff: unknown filter on a nested resource: Cannot open the diff file "php://filter/resource=php://filter/write=no%2esuch%2efilter/resource=DIR/in/kept" in write mode
diff: unknown read filter on the old file: Failed to open the old file "php://filter/read=no.such.filter/resource=DIR/in/old"
diff: unknown read filter on the new file: Failed to open the new file "php://filter/read=no.such.filter/resource=DIR/in/old"
patch: a new file that cannot be written: Failed to create the new file "data:,abc"
diff: a diff file that cannot be written: Cannot open the diff file "php://filter/resource=data:,abc" in write mode
patch: diff file warns on its first read: Failed to read data from the diff file
patch: diff file warns within the body: Failed to apply diff data
diff: new file warns within: Failed to open the new file "warning://DIR/in/long.patch"
patch: new file warns when written: Failed to write to the new file "warning://DIR/in/new3"
diff: diff file warns when written: Failed to complete writing data to the diff file (bz2err=-6)
patch: a known read filter is applied: ok
diff: old file with an unknown wrapper: Failed to open the old file "no-such-wrapper://x"
diff: new file with an unknown wrapper: Failed to open the new file "no-such-wrapper://x"
diff: diff file with an unknown wrapper: Cannot open the diff file "no-such-wrapper://x" in write mode
patch: old file with an unknown wrapper: Failed to stat the old file "no-such-wrapper://x"
patch: new file with an unknown wrapper: Failed to create the new file "no-such-wrapper://x"
patch: diff file with an unknown wrapper: Cannot open diff file "no-such-wrapper://x" in read mode
behind it: NULL
new file: holds 'abc'; kept: holds 'KEPT'; others: absent, absent
the host said: []; last error: null
