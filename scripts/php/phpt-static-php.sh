#!/usr/bin/env bash
# Builds a debug thread-safe PHP CLI from Debian's php8.2 source (scripts/php/php-source.sh)
# with the module built into it, as a build into PHP adds an extension (its sources
# in ext/quorva, buildconf, --enable-quorva), and runs the whole phpt suite on it.
# The module's sources must build without a warning. Nothing is cached, since the
# module is part of this PHP; the tarball is.
# usage: phpt-static-php.sh WORK-DIR [extra run-tests options]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 WORK-DIR [extra run-tests options]" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
shift
source "$src/scripts/php/php-source.sh"
sources=$(php_source_tarball)

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
tar -xJf "$sources" -C "$work"
php_src=$work/php-$php_version
mkdir "$php_src/ext/quorva"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$php_src/ext/quorva")
cd "$php_src"
step() {
  local name=$1
  shift
  "$@" >"$work/$name.log" 2>&1 || { tail -n 30 "$work/$name.log" >&2; exit 1; }
}
step buildconf ./buildconf --force
step configure ./configure "${php_minimal_options[@]}" --enable-debug --enable-zts --enable-quorva
step make make -j"$(nproc)"
if grep -n 'ext/quorva/.*warning:' "$work/make.log" >&2; then
  echo "phpt-static-php: the module does not build into PHP without warnings" >&2
  exit 1
fi
php=$php_src/sapi/cli/php
echo "== $("$php" -v | head -n 1), the module built in"
QUORVA_PHP=$php exec "$src/scripts/php/run-phpt.sh" "" "$php_src/run-tests.php" "$php_src/ext/quorva/tests" "$@"
