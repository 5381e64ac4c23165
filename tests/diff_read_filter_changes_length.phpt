--TEST--
quorva_diff: an input read through a filter that makes it shorter or longer than the file beneath is read whole, whatever that file's size
--EXTENSIONS--
quorva
zlib
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
$old = str_repeat("the old text, line by line\n", 4000) . random_bytes(3000);
$new = substr_replace($old, 'an edit in the middle', 50000, 30);
// Each filter with the stored form of the data that it reads back as the data.
$filters = [
    'convert.base64-decode (shorter)' => ['convert.base64-decode', 'base64_encode'],
    'zlib.inflate (shorter)' => ['zlib.inflate', fn($data) => gzdeflate($data)],
    'convert.base64-encode (longer)' => ['convert.base64-encode', 'base64_decode'],
    'string.rot13 (the same length)' => ['string.rot13', 'str_rot13'],
];
$inputs = ['old' => $old, 'new' => $new];
foreach ($filters as $name => [$filter, $store]) {
    // The file beneath holds the stored form, which the filter turns into the data;
    // base64-encode reads as the data what base64_decode of it gives.
    $through = fn(string $data) => $filter === 'convert.base64-encode' ? base64_encode($data) : $data;
    foreach ($inputs as $which => $data) {
        file_put_contents("$dir/$which.stored", $store($through($data)));
    }
    $url = fn(string $which) => "php://filter/read=$filter/resource=$dir/$which.stored";
    $old_read = $through($old);
    $new_read = $through($new);
    file_put_contents("$dir/old.plain", $old_read);
    file_put_contents("$dir/new.plain", $new_read);
    $results = [];
    foreach (['old' => [$url('old'), "$dir/new.plain"], 'new' => ["$dir/old.plain", $url('new')]] as $position => [$from, $to]) {
        @unlink("$dir/case.patch");
        $outcome = outcome(fn() => quorva_diff($from, $to, "$dir/case.patch"));
        if ($outcome === 'ok') {
            quorva_patch("$dir/old.plain", "$dir/rebuilt", "$dir/case.patch");
            $outcome = file_get_contents("$dir/rebuilt") === $new_read ? 'round trip' : 'wrong bytes';
        }
        $results[] = "diff's $position file: $outcome";
    }
    echo "$name: ", implode('; ', $results), "\n";
}
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
convert.base64-decode (shorter): diff's old file: round trip; diff's new file: round trip
zlib.inflate (shorter): diff's old file: round trip; diff's new file: round trip
convert.base64-encode (longer): diff's old file: round trip; diff's new file: round trip
string.rot13 (the same length): diff's old file: round trip; diff's new file: round trip
