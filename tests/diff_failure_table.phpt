--TEST--
quorva_diff: each failure throws its own message, and the diff file is neither created nor touched
--EXTENSIONS--
quorva
--FILE--
<?php
require __DIR__ . '/quorva_files.inc';
$dir = scratch_dir();
file_put_contents("$dir/old", 'the old text');
file_put_contents("$dir/new", 'the new text');
mkdir("$dir/a-directory");

$cases = [
    'old file missing' => ["$dir/no-old", "$dir/new"],
    'both inputs missing' => ["$dir/no-old", "$dir/no-new"],
    'new file missing' => ["$dir/old", "$dir/no-new"],
    'old file a directory' => ["$dir/a-directory", "$dir/new"],
    'new file a directory' => ["$dir/old", "$dir/a-directory"],
];
foreach ($cases as $name => [$old, $new]) {
    $messages = [];
    $states = [];
    foreach ([null, 'precious'] as $before) {
        is_file("$dir/case.patch") && unlink("$dir/case.patch");
        if ($before !== null) {
            file_put_contents("$dir/case.patch", $before);
        }
        $messages[] = outcome(fn() => quorva_diff($old, $new, "$dir/case.patch"));
        $states[] = file_state("$dir/case.patch");
    }
    $kept = $states === ['absent', "holds 'precious'"] ? 'not created, not touched' : implode(' / ', $states);
    echo str_pad("$name:", 24), str_replace($dir, '<dir>', implode(' / ', array_unique($messages))), "\n";
    echo str_pad('', 24), "diff file $kept\n";
}

foreach (['diff file in a missing directory' => "$dir/no-such-dir/case.patch", 'diff file a directory' => "$dir/a-directory"] as $name => $diff) {
    echo str_pad("$name:", 34), str_replace($dir, '<dir>', outcome(fn() => quorva_diff("$dir/old", "$dir/new", $diff))), "\n";
}
clearstatcache();
var_dump(file_exists("$dir/no-such-dir"), scandir("$dir/a-directory") === ['.', '..'], error_get_last());
?>
--CLEAN--
<?php
require __DIR__ . '/quorva_files.inc';
remove_scratch_dir();
?>
--EXPECT--
old file missing:       Failed to open the old file "<dir>/no-old"
                        diff file not created, not touched
both inputs missing:    Failed to open the old file "<dir>/no-old"
                        diff file not created, not touched
new file missing:       Failed to open the new file "<dir>/no-new"
                        diff file not created, not touched
old file a directory:   Failed to open the old file "<dir>/a-directory"
                        diff file not created, not touched
new file a directory:   Failed to open the new file "<dir>/a-directory"
                        diff file not created, not touched
diff file in a missing directory: Cannot open the diff file "<dir>/no-such-dir/case.patch" in write mode
diff file a directory:            Cannot open the diff file "<dir>/a-directory" in write mode
bool(false)
bool(true)
NULL
