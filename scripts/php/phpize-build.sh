#!/usr/bin/env bash
# Builds the extension the way users do (phpize, configure, make, make test) in a
# copy of the tracked sources, so the checkout itself stays clean.
# usage: phpize-build.sh WORK-DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work")
cd "$work"
phpize >/dev/null
# A libbz2 prefix that holds no libbz2 must stop configure, not fall back quietly
# on the system's library.
if ./configure --enable-quorva --with-quorva-bz2-dir=/nonexistent >configure-bad-dir.log 2>&1; then
  echo "configure accepted --with-quorva-bz2-dir=/nonexistent" >&2
  exit 1
fi
grep -q 'with-quorva-bz2-dir=/nonexistent: /nonexistent/include/bzlib.h not found' configure-bad-dir.log || {
  echo "configure refused --with-quorva-bz2-dir=/nonexistent without saying why:" >&2
  tail -5 configure-bad-dir.log >&2
  exit 1
}
./configure --enable-quorva >/dev/null
make -j"$(nproc)" >/dev/null
NO_INTERACTION=1 REPORT_EXIT_STATUS=1 TESTS="-q -j$(nproc) tests" make test
