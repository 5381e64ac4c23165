#!/usr/bin/env bash
# Builds the fuzz targets with clang, writes their seed corpora and runs each target
# for SECONDS seconds. Fails when any target finds a crash, a sanitizer report, a
# hang or runaway memory; the input that did it is left in BUILD-DIR/artifacts.
# Usage: scripts/fuzz.sh BUILD-DIR SECONDS
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD-DIR SECONDS" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=$2

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
"$build/seed_writer" "$build/seeds"
mkdir -p "$build/artifacts"

failed=()
# The fuzz project lists its targets in one place and writes the list here.
while read -r target; do
  [ -n "$target" ] || continue
  echo "== fuzz: $target for ${seconds}s"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus" "$build/seeds/$target"
  # New inputs go to the first directory, which persists between runs; the
  # seeds are only read.
  if ! "$build/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$target-" \
      "$corpus" "$build/seeds/$target" 2>"$build/$target.log"; then
    tail -n 60 "$build/$target.log" >&2
    failed+=("$target")
    continue
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done )' "$build/$target.log" || true
done <"$build/fuzz_targets.txt"

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs in $build/artifacts)" >&2
  exit 1
fi
echo "fuzz: no findings"
