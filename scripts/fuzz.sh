#!/usr/bin/env bash
# Builds the fuzz targets with clang, writes their seed corpora, replays every input
# that once made a target fail (fuzz/regressions/<target>/), and runs each target
# for SECONDS seconds. Fails when any target finds a crash, a sanitizer report, a
# hang or runaway memory; the input that did it is left in BUILD-DIR/artifacts.
# Usage: scripts/fuzz.sh BUILD-DIR SECONDS [TARGET...]
#
# CI runs every target for 20 seconds. For a longer run offline give a bigger budget,
# and, if you like, only some targets, e.g.
#   scripts/fuzz.sh build/fuzz-long 3600 create_round_trip patch_any_file
# The corpus each target grows is kept in BUILD-DIR/corpus/<target>, so a later run
# with the same BUILD-DIR starts where the last one stopped. When a target fails,
# fix the fault and keep its input (it is small) as fuzz/regressions/<target>/<name>.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD-DIR SECONDS [TARGET...]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=$2
shift 2
only=("$@")

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
"$build/seed_writer" "$build/seeds"
mkdir -p "$build/artifacts"

for target in "${only[@]}"; do
  grep -qx "$target" "$build/fuzz_targets.txt" || {
    echo "fuzz: no target named $target (see fuzz/CMakeLists.txt)" >&2
    exit 2
  }
done

failed=()
# The fuzz project lists its targets in one place and writes the list here.
while read -r target; do
  [ -n "$target" ] || continue
  if [ ${#only[@]} -ne 0 ] && [[ " ${only[*]} " != *" $target "* ]]; then
    continue
  fi
  # Inputs named as files are run once each, and any failure stops the target.
  regressions=("$root/fuzz/regressions/$target"/*)
  if [ -e "${regressions[0]}" ]; then
    echo "== fuzz: $target replays ${#regressions[@]} past findings"
    if ! "$build/$target" -timeout=10 -rss_limit_mb=2048 "${regressions[@]}" \
        >"$build/$target.regressions.log" 2>&1; then
      tail -n 60 "$build/$target.regressions.log" >&2
      failed+=("$target")
      continue
    fi
  fi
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
