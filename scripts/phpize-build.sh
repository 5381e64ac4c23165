#!/usr/bin/env bash
# Builds the extension the way users do (phpize, configure, make, make test) in a
# copy of the tracked sources, so the checkout itself stays clean.
# usage: phpize-build.sh WORK-DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work")
cd "$work"
phpize >/dev/null
./configure --enable-quorva >/dev/null
make -j"$(nproc)" >/dev/null
NO_INTERACTION=1 REPORT_EXIT_STATUS=1 TESTS="-q -j$(nproc) tests" make test
