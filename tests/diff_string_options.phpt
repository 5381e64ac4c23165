--TEST--
quorva_diff_string and quorva_patch_string: options are checked as the host checks its own, and argument errors are the host's
--EXTENSIONS--
quorva
--FILE--
<?php
$cases = [
    'no options' => fn() => quorva_diff_string('a', 'b'),
    'empty options' => fn() => quorva_diff_string('a', 'b', []),
    'both options' => fn() => quorva_diff_string('a', 'b', ['trailer' => false, 'threads' => 2]),
    'threads null' => fn() => quorva_diff_string('a', 'b', ['threads' => null]),
    'unknown option' => fn() => quorva_diff_string('a', 'b', ['trailers' => false]),
    'numeric key' => fn() => quorva_diff_string('a', 'b', [false]),
    'trailer not bool' => fn() => quorva_diff_string('a', 'b', ['trailer' => 0]),
    'trailer null' => fn() => quorva_diff_string('a', 'b', ['trailer' => null]),
    'threads a string' => fn() => quorva_diff_string('a', 'b', ['threads' => '4']),
    'threads a float' => fn() => quorva_diff_string('a', 'b', ['threads' => 4.0]),
    'threads 0' => fn() => quorva_diff_string('a', 'b', ['threads' => 0]),
    'threads negative' => fn() => quorva_diff_string('a', 'b', ['threads' => -1]),
    'options not an array' => fn() => quorva_diff_string('a', 'b', 'trailer'),
    'one argument' => fn() => quorva_diff_string('a'),
    'four arguments' => fn() => quorva_diff_string('a', 'b', [], 1),
    'old an array' => fn() => quorva_diff_string([], 'b'),
    'patch one argument' => fn() => quorva_patch_string('a'),
    'patch an array' => fn() => quorva_patch_string('a', []),
    'info no argument' => fn() => quorva_patch_info(),
    'info a zero byte' => fn() => quorva_patch_info("a\0b"),
    'named options' => fn() => quorva_diff_string(new: 'b', old: 'a', options: ['trailer' => false]),
];
foreach ($cases as $name => $call) {
    try {
        $result = $call();
        printf("%-20s %s\n", $name, is_string($result) ? 'a patch of ' . strlen($result) . ' bytes' : gettype($result));
    } catch (Throwable $e) {
        printf("%-20s %s: %s\n", $name, get_class($e), $e->getMessage());
    }
}
?>
--EXPECT--
no options           a patch of 143 bytes
empty options        a patch of 143 bytes
both options         a patch of 67 bytes
threads null         a patch of 143 bytes
unknown option       ValueError: quorva_diff_string(): Argument #3 ($options) contains unknown option "trailers"
numeric key          ValueError: quorva_diff_string(): Argument #3 ($options) contains unknown option 0
trailer not bool     TypeError: quorva_diff_string(): Argument #3 ($options) option "trailer" must be of type bool, int given
trailer null         TypeError: quorva_diff_string(): Argument #3 ($options) option "trailer" must be of type bool, null given
threads a string     TypeError: quorva_diff_string(): Argument #3 ($options) option "threads" must be of type ?int, string given
threads a float      TypeError: quorva_diff_string(): Argument #3 ($options) option "threads" must be of type ?int, float given
threads 0            ValueError: quorva_diff_string(): Argument #3 ($options) option "threads" must be greater than or equal to 1
threads negative     ValueError: quorva_diff_string(): Argument #3 ($options) option "threads" must be greater than or equal to 1
options not an array TypeError: quorva_diff_string(): Argument #3 ($options) must be of type array, string given
one argument         ArgumentCountError: quorva_diff_string() expects at least 2 arguments, 1 given
four arguments       ArgumentCountError: quorva_diff_string() expects at most 3 arguments, 4 given
old an array         TypeError: quorva_diff_string(): Argument #1 ($old) must be of type string, array given
patch one argument   ArgumentCountError: quorva_patch_string() expects at least 2 arguments, 1 given
patch an array       TypeError: quorva_patch_string(): Argument #2 ($patch) must be of type string, array given
info no argument     ArgumentCountError: quorva_patch_info() expects exactly 1 argument, 0 given
info a zero byte     ValueError: quorva_patch_info(): Argument #1 ($diff_file) must not contain any null bytes
named options        a patch of 67 bytes
