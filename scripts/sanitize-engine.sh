#!/usr/bin/env bash
# Builds the engine and its unit tests with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in a build of their own, and runs the tests. Any report
# (an invalid access, a leak, undefined behaviour) fails the run, since the engine
# must have none. Only the engine tests are built there, not the module; other test
# programs that need no PHP (output_tests, the file writer's) are named after the
# build folder, and then built and run in place of the engine's.
# Usage: scripts/sanitize-engine.sh BUILD-DIR [TEST-PROGRAM...]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD-DIR [TEST-PROGRAM...]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
programs=("${@:-engine_tests}")
for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "sanitize-engine: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVA_SANITIZE=ON -DQUORVA_ENGINE_ONLY=ON >/dev/null
cmake --build "$build" --target "${programs[@]}" -j"$(nproc)" >/dev/null

# Undefined behaviour already aborts (the build uses -fno-sanitize-recover); the
# stack trace says where. Leak checking is ASan's default on Linux.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for program in "${programs[@]}"; do
  "$build/$program" --gtest_brief=1
done
