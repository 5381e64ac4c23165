--TEST--
quorva_diff: a diff file it creates has no permission bit that the new file or the umask lacks; an existing one keeps its mode
--EXTENSIONS--
quorva
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
file_put_contents("$dir/old", 'the old text');

function mode_of(string $path): string
{
    clearstatcache();
    return sprintf('%o', fileperms($path) & 0777);
}

// Each case: the new file's mode, the umask, the diff file's name and how to make
// it first, and the new file's name when it is read through a wrapper; a link to
// nothing has the file it names created. A gzip file's wrapper cannot tell the
// mode of what it reads: its patch gets the owner's bits only.
$cases = [
    'new file 600' => [0600, 022, 'created.patch', null, null],
    'new file 640, umask 077' => [0640, 077, 'created.patch', null, null],
    'new file 644' => [0644, 022, 'created.patch', null, null],
    'new file 600, diff file existing with mode 644' => [0600, 022, 'existing.patch',
        fn($path) => file_put_contents($path, 'precious') && chmod($path, 0644), null],
    'new file 600, diff file a link to nothing' => [0600, 022, 'link.patch',
        fn($path) => symlink('linked.patch', $path), null],
    'new file 600 through php://filter' => [0600, 022, 'created.patch', null, "php://filter/read=string.rot13|string.rot13/resource=$dir/new"],
    'new file 600, gzip, through compress.zlib://' => [0600, 022, 'created.patch', null, "compress.zlib://$dir/new.gz"],
    'new file 644, gzip, through compress.zlib://' => [0644, 022, 'created.patch', null, "compress.zlib://$dir/new.gz"],
];
foreach ($cases as $name => [$new_mode, $umask, $diff, $setup, $new_read]) {
    file_put_contents("$dir/new", "the new text: $name");
    file_put_contents("$dir/new.gz", gzencode("the new text: $name"));
    chmod("$dir/new", $new_mode);
    chmod("$dir/new.gz", $new_mode);
    @unlink("$dir/$diff");
    @unlink("$dir/linked.patch");
    if ($setup) {
        $setup("$dir/$diff");
    }
    umask($umask);
    $result = outcome(fn() => quorva_diff("$dir/old", $new_read ?? "$dir/new", "$dir/$diff"));
    umask(022);
    echo "$name: $result, mode ", mode_of("$dir/$diff"), ', ',
        outcome(fn() => quorva_patch("$dir/old", "$dir/result", "$dir/$diff")),
        file_get_contents("$dir/result") === file_get_contents("$dir/new") ? ', applies' : ', WRONG RESULT', "\n";
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
new file 600: ok, mode 600, ok, applies
new file 640, umask 077: ok, mode 600, ok, applies
new file 644: ok, mode 644, ok, applies
new file 600, diff file existing with mode 644: ok, mode 644, ok, applies
new file 600, diff file a link to nothing: ok, mode 600, ok, applies
new file 600 through php://filter: ok, mode 600, ok, applies
new file 600, gzip, through compress.zlib://: ok, mode 600, ok, applies
new file 644, gzip, through compress.zlib://: ok, mode 600, ok, applies
