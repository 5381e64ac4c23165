#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the engine, its unit tests and
# the PHP module with CMake, then lets CTest run the engine tests, the phpt suite
# against the module (also under valgrind), the same suite on debug PHPs (thread-safe
# and not) and on an earlier patch release, all built from source and cached
# (scripts/build-php.sh), and on one with the module built in, the phpize build's
# `make test`, and the fuzz targets.
# The last lines are CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUORVA_BUILD_DIR:-build/test}

echo "== Installing missing packages (php-cli, php-dev, libbz2-dev, cmake, GoogleTest, clang, valgrind)"
bash scripts/install-deps.sh

echo "== Configuring and building in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

echo "== Running the tests"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
