#!/usr/bin/env bash
# Generates the module's argument descriptions from module/quorva.stub.php with the
# host's own gen_stub.php, as php-src does for its extensions, and writes them to
# OUTPUT (default: module/quorva_arginfo.h, the committed copy).
# usage: scripts/gen-arginfo.sh [OUTPUT]
# gen_stub.php needs PHP-Parser 4, which it would otherwise download: the system's
# (Debian's php-parser package, installed by scripts/install-deps.sh) is lent to it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$root/module/quorva_arginfo.h}
gen_stub=
for candidate in "$(php-config --extension-dir)/../build/gen_stub.php" \
    "$(php-config --prefix)/lib/php/build/gen_stub.php" /usr/lib/php/*/build/gen_stub.php; do
  if [ -f "$candidate" ]; then
    gen_stub=$candidate
    break
  fi
done
parser=/usr/share/php/PhpParser
if [ -z "$gen_stub" ] || [ ! -d "$parser" ]; then
  echo "gen-arginfo: needs the host's gen_stub.php and PHP-Parser 4 in $parser" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# gen_stub.php looks for PHP-Parser beside itself, in a folder named for the version
# it was written against.
version=$(sed -n 's/^ *\$version = "\([0-9.]*\)";.*/\1/p' "$gen_stub" | head -n 1)
cp "$gen_stub" "$work/gen_stub.php"
mkdir -p "$work/PHP-Parser-$version/lib"
ln -s "$parser" "$work/PHP-Parser-$version/lib/PhpParser"
cp "$root/module/quorva.stub.php" "$work/quorva.stub.php"
php "$work/gen_stub.php" -f "$work/quorva.stub.php"
cp "$work/quorva_arginfo.h" "$output"
