#!/usr/bin/env bash
# Runs the whole phpt suite on a PHP built from source (scripts/php/build-php.sh; the
# source named by QUORVA_PHP_LINE, 8.2 by default), which is built first unless it is
# cached. Without MODULE.so the module is built against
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
src=$(cd "$(dirname "$0")/../.." && pwd)
variant=$1 work=$2
shift 2
module=
if [ $# -gt 0 ] && [ "$1" != -- ]; then
  module=$(realpath "$1")
  shift
fi
[ "${1:-}" = -- ] && shift
prefix=$("$src/scripts/php/build-php.sh" "$variant")
php=$prefix/bin/php

if [ -z "$module" ]; then
  module=$("$src/scripts/php/phpize-module.sh" "$prefix/bin/phpize" "$prefix/bin/php-config" "$work")
else
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work")
fi
work=$(cd "$work" && pwd)
echo "== $("$php" -v | head -n 1), module $module"
QUORVA_PHP=$php exec "$src/scripts/php/run-phpt.sh" "$module" "$prefix/lib/php/build/run-tests.php" "$work/tests" "$@"
