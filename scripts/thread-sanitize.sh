#!/usr/bin/env bash
# Builds the engine, the bzip2 codec and the file writer with their unit tests under
# ThreadSanitizer with clang, in a build of their own, and runs the tests. Any data
# race or lock-order report fails the run: the threads there share memory only
# through the engine's own counters, locks and joins.
# Usage: scripts/thread-sanitize.sh BUILD-DIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD-DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "thread-sanitize: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVA_THREAD_SANITIZE=ON -DQUORVA_ENGINE_ONLY=ON >/dev/null
programs=(engine_tests bzip2_tests output_tests)
cmake --build "$build" --target "${programs[@]}" -j"$(nproc)" >/dev/null

# The tests that start threads, each program's: the engine's searches ahead, its
# suffix array's team and the stops that end them; the codec's compressing and
# reading workers; the writer's write behind. The others run on one thread, and
# ThreadSanitizer would only slow them down.
declare -A filter=(
  [engine_tests]='CreateControl.*:SuffixArrayStop.*:Families/SuffixArrayFamily.*:KnownPairs/DeltaCreatePairs.*:FastCreate.*Thread*:FastCreate.*Worker*'
  [bzip2_tests]='BodyCompressor.*:Bzip2Body.*:-*Damaged*'
  [output_tests]='*'
)

# halt_on_error makes the first report fail the test program; second_deadlock_stack
# gives both stacks of a lock-order report.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:history_size=4
status=0
for program in "${programs[@]}"; do
  echo "== $program under ThreadSanitizer: ${filter[$program]}"
  "$build/$program" --gtest_brief=1 --gtest_filter="${filter[$program]}" || status=1
done
exit "$status"
