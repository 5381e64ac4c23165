#!/usr/bin/env bash
# Builds the module the way users do, with a PHP's phpize and php-config, in a copy
# of the tracked sources made in WORK-DIR, and prints the path of the module built.
# A warning from the compiler fails the build, as an error would: the module must
# build clean against every PHP it is tested on.
# usage: phpize-module.sh PHPIZE PHP-CONFIG WORK-DIR
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 PHPIZE PHP-CONFIG WORK-DIR" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/../.." && pwd)
phpize=$1 php_config=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
(cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work")
cd "$work"
"$phpize" >phpize.log 2>&1 || { cat phpize.log >&2; exit 1; }
./configure --with-php-config="$php_config" --enable-quorva >configure.log 2>&1 ||
  { tail -n 30 configure.log >&2; exit 1; }
make -j"$(nproc)" >make.log 2>&1 || { cat make.log >&2; exit 1; }
if grep -n 'warning:' make.log >&2; then
  echo "phpize-module: the module does not build without warnings against PHP $("$php_config" --version)" >&2
  exit 1
fi
echo "$work/modules/quorva.so"
