--TEST--
Module: name, version, exactly seven functions, the exception classes, no ini entries, and the info page rows in order
--EXTENSIONS--
quorva
--FILE--
<?php
$ext = new ReflectionExtension('quorva');
var_dump($ext->getName(), $ext->getVersion(), phpversion('quorva'));
var_dump(array_keys($ext->getFunctions()), array_keys($ext->getClasses()));
var_dump($ext->getINIEntries(), ini_get_all('quorva'));

ob_start();
$ext->info();
$info = ob_get_clean();
echo $info;
?>
--EXPECTF--
string(6) "quorva"
string(5) "0.2.1"
string(5) "0.2.1"
array(7) {
  [0]=>
  string(11) "quorva_diff"
  [1]=>
  string(12) "quorva_patch"
  [2]=>
  string(18) "quorva_diff_string"
  [3]=>
  string(19) "quorva_patch_string"
  [4]=>
  string(17) "quorva_patch_info"
  [5]=>
  string(18) "quorva_diff_memory"
  [6]=>
  string(19) "quorva_patch_memory"
}
array(4) {
  [0]=>
  string(15) "QuorvaException"
  [1]=>
  string(27) "QuorvaDamagedPatchException"
  [2]=>
  string(23) "QuorvaMismatchException"
  [3]=>
  string(19) "QuorvaFileException"
}
array(0) {
}
array(0) {
}

quorva

quorva support => enabled
quorva version => 0.2.1
BZip2 version => %d.%d.%d%s
