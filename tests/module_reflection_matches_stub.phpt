--TEST--
Module: the functions and the exception classes match the IDE stub and the documented signatures
--EXTENSIONS--
quorva
--FILE--
<?php
// What reflection sees of the functions and the class in namespace $ns.
function quorva_describe(string $ns): array
{
    $out = [];
    foreach (['quorva_diff', 'quorva_patch', 'quorva_diff_string', 'quorva_patch_string', 'quorva_patch_info',
        'quorva_diff_memory', 'quorva_patch_memory'] as $name) {
        $f = new ReflectionFunction($ns . $name);
        $params = [];
        foreach ($f->getParameters() as $p) {
            $params[] = sprintf('%s%s $%s%s%s%s', $p->getType(), $p->allowsNull() ? '(nullable)' : '',
                $p->getName(), $p->isOptional() ? ' optional' : '', $p->isPassedByReference() ? ' &' : '',
                $p->isDefaultValueAvailable() ? ' = ' . var_export($p->getDefaultValue(), true) : '');
        }
        $out[] = sprintf('%s(%s): %s required=%d', $f->getShortName(), implode(', ', $params),
            $f->getReturnType(), $f->getNumberOfRequiredParameters());
    }
    foreach (['QuorvaException', 'QuorvaDamagedPatchException', 'QuorvaMismatchException', 'QuorvaFileException'] as $name) {
        $c = new ReflectionClass($ns . $name);
        $own = array_filter($c->getMethods(), fn($m) => $m->class === $c->getName());
        $out[] = sprintf('class %s extends %s final=%d abstract=%d own-methods=%d own-constants=%d',
            $c->getShortName(), $c->getParentClass()->getShortName(), $c->isFinal(), $c->isAbstract(),
            count($own), count($c->getReflectionConstants()));
    }
    return $out;
}
$loaded = quorva_describe('');
echo implode("\n", $loaded), "\n";

// The stub declares the names the module has, so it is read into a namespace of
// its own, where its Exception is still the global one.
$stub = file_get_contents(__DIR__ . '/../module/quorva.stub.php');
eval('namespace QuorvaStub; use Exception; ' . preg_replace('/^<\?php/', '', $stub));
var_dump(quorva_describe('QuorvaStub\\') === $loaded);

// Every declaration in the stub carries a doc comment.
var_dump(preg_match_all('~\*/\s*\n(function|class) ~', $stub));
?>
--EXPECT--
quorva_diff(string $old_file, string $new_file, string $diff_file, array $options optional = array (
)): void required=3
quorva_patch(string $old_file, string $new_file, string $diff_file, array $options optional = array (
)): void required=3
quorva_diff_string(string $old, string $new, array $options optional = array (
)): string required=2
quorva_patch_string(string $old, string $patch, array $options optional = array (
)): string required=2
quorva_patch_info(string $diff_file): array required=1
quorva_diff_memory(int $old_size, int $new_size, array $options optional = array (
)): int required=2
quorva_patch_memory(int $old_size, int $new_size): int required=2
class QuorvaException extends Exception final=0 abstract=0 own-methods=0 own-constants=0
class QuorvaDamagedPatchException extends QuorvaException final=0 abstract=0 own-methods=0 own-constants=0
class QuorvaMismatchException extends QuorvaException final=0 abstract=0 own-methods=0 own-constants=0
class QuorvaFileException extends QuorvaException final=0 abstract=0 own-methods=0 own-constants=0
bool(true)
int(11)
