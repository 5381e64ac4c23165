#!/usr/bin/env bash
# Runs the whole phpt suite on a PHP built from source (scripts/build-php.sh), which
# is built first unless it is cached. Without MODULE.so the module is built against
# that PHP with its own phpize and php-config, in a copy of the tracked sources, and
# must build without a warning; with MODULE.so that module, built elsewhere, is
# loaded as it is. The tests run in a copy of their own either way, so that this
# suite can run beside the others. On a debug PHP, leaked request memory and failed
# assertions fail the run.
# usage: phpt-source-php.sh debug-nts|debug-zts|release-nts WORK-DIR [MODULE.so] [-- extra run-tests options]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 debug-nts|debug-zts|release-nts WORK-DIR [MODULE.so] [-- extra run-tests options]" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
variant=$1 work=$2
shift 2
module=
if [ $# -gt 0 ] && [ "$1" != -- ]; then
  module=$(realpath "$1")
  shift
fi
[ "${1:-}" = -- ] && shift
prefix=$("$src/scripts/build-php.sh" "$variant")
php=$prefix/bin/php

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
(cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work")
cd "$work"
if [ -z "$module" ]; then
  "$prefix/bin/phpize" >phpize.log 2>&1 || { cat phpize.log >&2; exit 1; }
  ./configure --with-php-config="$prefix/bin/php-config" --enable-quorva >configure.log 2>&1 ||
    { tail -n 30 configure.log >&2; exit 1; }
  make -j"$(nproc)" >make.log 2>&1 || { cat make.log >&2; exit 1; }
  if grep -n 'warning:' make.log >&2; then
    echo "phpt-source-php: the module does not build without warnings against $("$php" -v | head -n 1)" >&2
    exit 1
  fi
  module=$work/modules/quorva.so
fi
echo "== $("$php" -v | head -n 1), module $module"
QUORVA_PHP=$php exec "$src/scripts/run-phpt.sh" "$module" "$prefix/lib/php/build/run-tests.php" "$work/tests" "$@"
