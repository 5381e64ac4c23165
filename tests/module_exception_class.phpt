--TEST--
Module: QuorvaException is an ordinary, extendable Exception that handlers for Exception catch
--EXTENSIONS--
quorva
--FILE--
<?php
class UpdateFailed extends QuorvaException {}

$e = new QuorvaException('by hand', 7);
var_dump($e instanceof Exception, $e instanceof Throwable, $e->getMessage(), $e->getCode());
var_dump((new UpdateFailed('sub'))->getMessage());

// What the functions throw is caught by a handler for Exception, with code 0.
try {
    quorva_patch(__DIR__ . '/no-such-old', __DIR__ . '/no-such-new', __DIR__ . '/no-such-diff');
} catch (Exception $caught) {
    var_dump(get_class($caught), $caught->getCode());
}
?>
--EXPECT--
bool(true)
bool(true)
string(7) "by hand"
int(7)
string(3) "sub"
string(19) "QuorvaFileException"
int(0)
