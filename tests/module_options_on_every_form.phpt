--TEST--
Module: the file forms take the string forms' options and give the same patch bytes; the patch forms cap their threads and can refuse a patch without a trailer
--EXTENSIONS--
quorva
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
// Large enough that the new file is written on a thread of its own as the data come,
// unless the call is capped at one thread.
mt_srand(3);
$old = random_bytes(3 << 19);
$new = $old;
for ($at = 100; $at < strlen($new); $at += 40000) {
    $new[$at] = chr(mt_rand(0, 255));
}
file_put_contents("$dir/old", $old);
file_put_contents("$dir/new", $new);

echo "-- the file form writes the string form's bytes under every option\n";
foreach ([[], ['threads' => 1], ['threads' => 3], ['trailer' => false], ['trailer' => true, 'threads' => null]] as $options) {
    quorva_diff("$dir/old", "$dir/new", "$dir/case.patch", $options);
    $patch = file_get_contents("$dir/case.patch");
    printf("%s: %s, %s\n", json_encode($options), $patch === quorva_diff_string($old, $new, $options) ? 'same bytes' : 'DIFFERENT',
        $patch === quorva_diff_string($old, $new, ['trailer' => $options['trailer'] ?? true]) ? 'as without threads' : 'DIFFERENT');
}
quorva_diff("$dir/old", "$dir/new", "$dir/sealed.patch");
quorva_diff("$dir/old", "$dir/new", "$dir/bare.patch", ['trailer' => false]);
$sealed = file_get_contents("$dir/sealed.patch");
$bare = file_get_contents("$dir/bare.patch");

echo "-- the patch forms under their options\n";
$applies = [
    'file' => function (string $patch_file, array $options) use ($dir) {
        file_put_contents("$dir/out", 'as it was');
        try {
            quorva_patch("$dir/old", "$dir/out", $patch_file, $options);
        } finally {
            clearstatcache();
        }
        return file_get_contents("$dir/out");
    },
    'file through compress.zlib://' => function (string $patch_file, array $options) use ($dir) {
        file_put_contents("$dir/packed.gz", gzencode(file_get_contents($patch_file)));
        file_put_contents("$dir/out", 'as it was');
        quorva_patch("$dir/old", "$dir/out", "compress.zlib://$dir/packed.gz", $options);
        return file_get_contents("$dir/out");
    },
    'string' => fn(string $patch_file, array $options) => quorva_patch_string($old, file_get_contents($patch_file), $options),
];
foreach ($applies as $form => $apply) {
    foreach (['sealed', 'bare'] as $patch) {
        foreach ([[], ['threads' => 1], ['threads' => 2], ['require_trailer' => false], ['require_trailer' => true, 'threads' => 1], ['require_trailer' => true]] as $options) {
            try {
                $result = $apply("$dir/$patch.patch", $options) === $new ? 'rebuilt' : 'WRONG';
            } catch (QuorvaException $e) {
                $result = sprintf('%s: %s', get_class($e), str_replace($dir, 'DIR', $e->getMessage()));
                if ($form !== 'string') {
                    $result .= file_get_contents("$dir/out") === 'as it was' ? '; the new file as it was' : '; NEW FILE CHANGED';
                }
            }
            printf("%s, %s, %s: %s\n", $form, $patch, json_encode($options), $result);
        }
    }
}
var_dump(glob("$dir/.*quorva-*"));

echo "-- each form takes its own options only, checked before any file is touched\n";
$calls = [
    'diff, require_trailer' => fn() => quorva_diff("$dir/old", "$dir/new", "$dir/untouched.patch", ['require_trailer' => true]),
    'diff, threads 0' => fn() => quorva_diff("$dir/old", "$dir/new", "$dir/untouched.patch", ['threads' => 0]),
    'diff, trailer 1' => fn() => quorva_diff("$dir/old", "$dir/new", "$dir/untouched.patch", ['trailer' => 1]),
    'patch, trailer' => fn() => quorva_patch("$dir/old", "$dir/untouched", "$dir/sealed.patch", ['trailer' => false]),
    'patch, threads -2' => fn() => quorva_patch("$dir/old", "$dir/untouched", "$dir/sealed.patch", ['threads' => -2]),
    'patch, require_trailer "yes"' => fn() => quorva_patch("$dir/old", "$dir/untouched", "$dir/sealed.patch", ['require_trailer' => 'yes']),
    'patch, options of a missing diff file' => fn() => quorva_patch("$dir/old", "$dir/untouched", "$dir/missing.patch", [7 => true]),
    'patch_string, trailer' => fn() => quorva_patch_string($old, $sealed, ['trailer' => true]),
    'patch_string, threads "2"' => fn() => quorva_patch_string($old, $sealed, ['threads' => '2']),
    'patch_string, options named' => fn() => quorva_patch_string(patch: $sealed, old: $old, options: ['require_trailer' => true]) === $new,
];
foreach ($calls as $name => $call) {
    try {
        var_dump($call());
    } catch (Throwable $e) {
        printf("%s: %s: %s\n", $name, get_class($e), $e->getMessage());
    }
}
var_dump(file_exists("$dir/untouched.patch"), file_exists("$dir/untouched"));
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
-- the file form writes the string form's bytes under every option
[]: same bytes, as without threads
{"threads":1}: same bytes, as without threads
{"threads":3}: same bytes, as without threads
{"trailer":false}: same bytes, as without threads
{"trailer":true,"threads":null}: same bytes, as without threads
-- the patch forms under their options
file, sealed, []: rebuilt
file, sealed, {"threads":1}: rebuilt
file, sealed, {"threads":2}: rebuilt
file, sealed, {"require_trailer":false}: rebuilt
file, sealed, {"require_trailer":true,"threads":1}: rebuilt
file, sealed, {"require_trailer":true}: rebuilt
file, bare, []: rebuilt
file, bare, {"threads":1}: rebuilt
file, bare, {"threads":2}: rebuilt
file, bare, {"require_trailer":false}: rebuilt
file, bare, {"require_trailer":true,"threads":1}: QuorvaDamagedPatchException: The diff file "DIR/bare.patch" has no trailer to check the files against; the new file as it was
file, bare, {"require_trailer":true}: QuorvaDamagedPatchException: The diff file "DIR/bare.patch" has no trailer to check the files against; the new file as it was
file through compress.zlib://, sealed, []: rebuilt
file through compress.zlib://, sealed, {"threads":1}: rebuilt
file through compress.zlib://, sealed, {"threads":2}: rebuilt
file through compress.zlib://, sealed, {"require_trailer":false}: rebuilt
file through compress.zlib://, sealed, {"require_trailer":true,"threads":1}: rebuilt
file through compress.zlib://, sealed, {"require_trailer":true}: rebuilt
file through compress.zlib://, bare, []: rebuilt
file through compress.zlib://, bare, {"threads":1}: rebuilt
file through compress.zlib://, bare, {"threads":2}: rebuilt
file through compress.zlib://, bare, {"require_trailer":false}: rebuilt
file through compress.zlib://, bare, {"require_trailer":true,"threads":1}: QuorvaDamagedPatchException: The diff file "compress.zlib://DIR/packed.gz" has no trailer to check the files against; the new file as it was
file through compress.zlib://, bare, {"require_trailer":true}: QuorvaDamagedPatchException: The diff file "compress.zlib://DIR/packed.gz" has no trailer to check the files against; the new file as it was
string, sealed, []: rebuilt
string, sealed, {"threads":1}: rebuilt
string, sealed, {"threads":2}: rebuilt
string, sealed, {"require_trailer":false}: rebuilt
string, sealed, {"require_trailer":true,"threads":1}: rebuilt
string, sealed, {"require_trailer":true}: rebuilt
string, bare, []: rebuilt
string, bare, {"threads":1}: rebuilt
string, bare, {"threads":2}: rebuilt
string, bare, {"require_trailer":false}: rebuilt
string, bare, {"require_trailer":true,"threads":1}: QuorvaDamagedPatchException: The diff data has no trailer to check the data against
string, bare, {"require_trailer":true}: QuorvaDamagedPatchException: The diff data has no trailer to check the data against
array(0) {
}
-- each form takes its own options only, checked before any file is touched
diff, require_trailer: ValueError: quorva_diff(): Argument #4 ($options) contains unknown option "require_trailer"
diff, threads 0: ValueError: quorva_diff(): Argument #4 ($options) option "threads" must be greater than or equal to 1
diff, trailer 1: TypeError: quorva_diff(): Argument #4 ($options) option "trailer" must be of type bool, int given
patch, trailer: ValueError: quorva_patch(): Argument #4 ($options) contains unknown option "trailer"
patch, threads -2: ValueError: quorva_patch(): Argument #4 ($options) option "threads" must be greater than or equal to 1
patch, require_trailer "yes": TypeError: quorva_patch(): Argument #4 ($options) option "require_trailer" must be of type bool, string given
patch, options of a missing diff file: ValueError: quorva_patch(): Argument #4 ($options) contains unknown option 7
patch_string, trailer: ValueError: quorva_patch_string(): Argument #3 ($options) contains unknown option "trailer"
patch_string, threads "2": TypeError: quorva_patch_string(): Argument #3 ($options) option "threads" must be of type ?int, string given
bool(true)
bool(false)
bool(false)
