--TEST--
Module: the functions and the exception class match the IDE stub and the documented signatures
--EXTENSIONS--
quorva
--FILE--
<?php
// One description of what reflection sees, used for the loaded module here and
// for the stub in a separate process (the stub cannot be loaded beside the module).
$describe = <<<'PHP'
function quorva_describe(): array {
    $out = [];
    foreach (['quorva_diff', 'quorva_patch'] as $name) {
        $f = new ReflectionFunction($name);
        $params = [];
        foreach ($f->getParameters() as $p) {
            $params[] = sprintf('%s%s $%s%s%s', $p->getType(), $p->allowsNull() ? '(nullable)' : '',
                $p->getName(), $p->isOptional() ? ' optional' : '', $p->isPassedByReference() ? ' &' : '');
        }
        $out[] = sprintf('%s(%s): %s required=%d', $name, implode(', ', $params),
            $f->getReturnType(), $f->getNumberOfRequiredParameters());
    }
    $c = new ReflectionClass('QuorvaException');
    $own = array_filter($c->getMethods(), fn($m) => $m->class === 'QuorvaException');
    $out[] = sprintf('class %s extends %s final=%d abstract=%d own-methods=%d own-constants=%d',
        $c->getName(), $c->getParentClass()->getName(), $c->isFinal(), $c->isAbstract(),
        count($own), count($c->getReflectionConstants()));
    return $out;
}
PHP;
eval($describe);
$loaded = quorva_describe();
echo implode("\n", $loaded), "\n";

$stub = __DIR__ . '/../module/quorva.stub.php';
$script = '<?php ' . $describe . ' require ' . var_export($stub, true) . '; echo json_encode(quorva_describe());';
$tmp = tempnam(sys_get_temp_dir(), 'quorva-stub');
file_put_contents($tmp, $script);
$fromStub = json_decode(shell_exec(escapeshellarg(PHP_BINARY) . ' -n ' . escapeshellarg($tmp)), true);
unlink($tmp);
var_dump($fromStub === $loaded);

// Every declaration in the stub carries a doc comment.
$src = file_get_contents($stub);
var_dump(preg_match_all('~\*/\s*\n(function|class) ~', $src));
?>
--EXPECT--
quorva_diff(string $old_file, string $new_file, string $diff_file): void required=3
quorva_patch(string $old_file, string $new_file, string $diff_file): void required=3
class QuorvaException extends Exception final=0 abstract=0 own-methods=0 own-constants=0
bool(true)
int(3)
