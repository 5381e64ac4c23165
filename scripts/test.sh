#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the engine, its unit tests and
# the PHP module with CMake, then lets CTest run the engine tests, the phpt suite
# against the module (also under valgrind), the same suite on debug PHPs (thread-safe
# and not) and on an earlier patch release, all built from source and cached
# (scripts/php/build-php.sh), and on one with the module built in; on PHP 8.4 built from
# source (release, and debug thread-safe) and on the packaged 8.4.14 and 8.5.2 CLIs
# (scripts/php/phpt-packaged-php.sh); the phpize build's `make test`, the engine and the
# module's PHP-free parts cross-built for Windows and run under wine, and the fuzz
# targets. Then the counts that each suite gave, and last CTest's summary again.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUORVA_BUILD_DIR:-build/test}

echo "== Installing missing packages (php-cli, php-dev, libbz2-dev, cmake, GoogleTest, clang, valgrind, mingw-w64, wine64, patchelf)"
bash scripts/install-deps.sh

echo "== Configuring and building in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

echo "== Running the tests"
root=$PWD
cd "$build"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ctest --output-on-failure -j"$(nproc)" "$@" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
# Many of CTest's tests each run a whole suite (phpt on each PHP, the programs under
# wine); their own counts are given before CTest's summary, which stays the last lines.
if [ -f Testing/Temporary/LastTest.log ] && grep -q '% tests passed' "$log"; then
  echo
  echo "== Counts inside the tests above"
  bash "$root/scripts/test-counts.sh" Testing/Temporary/LastTest.log || true
  echo
  sed -n '/% tests passed/,$p' "$log"
fi
exit "$status"
