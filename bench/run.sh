#!/usr/bin/env bash
# Benchmarks quorva against the tools users would pick instead, from a fresh clone:
# installs what is missing (peers, gnuplot, Google Benchmark), builds the module
# and the benchmark programs in Release, prepares the corpus (Debian updates and
# generated pairs), measures every tool on every pair with every result checked
# byte for byte, runs the microbenchmarks and writes the report.
#
#   bench/run.sh [--full | --goals | --diff-goals | --apply-goals] [--runs N] [--sizes "MIB..."] [--real "NAME..."]
#                [--leave-out "PEER"]... [--leave-out-large "PEER"]... [--lock FILE]
#                [--budget SECONDS_PER_MIB] [--no-micro] [--resume RESULTS_DIR]
#
# The quick mode (default, under 10 minutes) uses the Debian updates up to 2 MB
# and generated pairs of 256 KiB, 1 and 4 MiB; --full adds the updates up to
# about 70 MB and pairs of 16 and 64 MiB (hours rather than minutes; some 2 GB of
# memory). --goals measures what the report's Goals need on the whole corpus in
# about two hours: the full mode's pairs but the generated ones of 64
# MiB, no microbenchmarks, and on the pairs of 100 MiB or more only quorva and
# xdelta3 -9 -S djw. --diff-goals measures the diff alone against xdelta3 -9 -S djw
# on the large real updates, both pinned to 1, 2 and every core, and says which of
# its goals are met, with the stage split on 2 cores (bench/diff_goals.py; --real
# names other pairs). --apply-goals does the same for the apply against xdelta3 -d and
# zstd -d --long --patch-from, with the peak memory (bench/apply_goals.py). --sizes takes MiB ("16") or KiB ("256k"); --real names the Debian
# pairs to run in place of the mode's (fetch_debian.py --names --full lists them
# all); --leave-out names a peer not to run (such as "zstd -19"), once per peer.
# Pairs of 100 MiB or more are large: the 1-core runs are left out on them,
# --leave-out-large names a peer not to run on them alone, and --lock FILE holds
# FILE locked (flock) while each is measured, so that on a shared machine no two
# such runs overlap. --resume carries on a run that was stopped, in its own
# folder, measuring only the pairs it has not measured yet (give it the same
# options).
# Results go to
# bench/results/<date>-<mode>/report.md, bench/results/latest points at the last
# one; the corpus is kept in bench/results/corpus for the next run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=quick
runs=3
micro=1
chosen_sizes=
chosen_budget=
chosen_real=
left_out=()
left_out_large=()
lock=
resume=
while [ $# -gt 0 ]; do
  case "$1" in
    --full) mode=full ;;
    --goals) mode=goals ;;
    --diff-goals) mode=diff-goals ;;
    --apply-goals) mode=apply-goals ;;
    --quick) mode=quick ;;
    --runs) runs=$2; shift ;;
    --sizes) chosen_sizes=$2; shift ;;
    --budget) chosen_budget=$2; shift ;;
    --real) chosen_real=$2; shift ;;
    --leave-out) left_out+=("$2"); shift ;;
    --leave-out-large) left_out_large+=("$2"); shift ;;
    --lock) lock=$2; shift ;;
    --resume) resume=$2; shift ;;
    --no-micro) micro=0 ;;
    *) echo "usage: bench/run.sh [--full | --goals | --diff-goals | --apply-goals] [--runs N] [--sizes \"MIB...\"] [--real \"NAME...\"]" \
            "[--leave-out \"PEER\"]... [--leave-out-large \"PEER\"]... [--lock FILE]" \
            "[--budget SECONDS_PER_MIB] [--no-micro] [--resume RESULTS_DIR]" >&2; exit 2 ;;
  esac
  shift
done
# budget: seconds per MiB of the larger file (at least 4 MiB counted) that one
# diff or apply may run before it is stopped and the tool is no longer run on the
# larger pairs of the same family (a growth the report names).
if [ "$mode" = full ]; then
  sizes=(256k 1 4 16 64); fetch=(--full); budget=20; micro_filter=.
elif [ "$mode" = goals ]; then
  sizes=(256k 1 4 16); fetch=(--full); budget=20; micro=0
  left_out_large+=("zstd -19" "zstd --ultra -22" "xdelta3" "bzip2 -9")
else
  sizes=(256k 1 4); fetch=(); budget=5; micro_filter=64KiB
fi
if [ -n "$chosen_sizes" ]; then read -r -a sizes <<<"$chosen_sizes"; fi
if [ -n "$chosen_budget" ]; then budget=$chosen_budget; fi
read -r -a real <<<"$(python3 "$root/bench/fetch_debian.py" --names "${fetch[@]}")"
if [ -n "$chosen_real" ]; then read -r -a real <<<"$chosen_real"; fetch=(--only "${real[@]}"); fi

build=$root/build/bench
results=$root/bench/results
corpus=$results/corpus
out=$results/$(date +%Y%m%d-%H%M%S)-$mode
continuing=()
if [ -n "$resume" ]; then out=$(cd "$resume" && pwd); continuing=(--resume); fi
jobs=4  # the machine is shared; a modest build keeps the others' work going

step() { echo "bench: $*"; }

step "tools"
bash "$root/bench/install-deps.sh"

step "release build of the module and the benchmark programs"
mkdir -p "$build"
quietly() {  # runs a build step, showing its output only when it fails
  "$@" >"$build/step.log" 2>&1 || { cat "$build/step.log"; exit 1; }
}
quietly cmake -S "$root" -B "$build/module" -DCMAKE_BUILD_TYPE=Release
quietly cmake --build "$build/module" --target quorva -j "$jobs"
quietly cmake -S "$root/bench" -B "$build/tools" -DCMAKE_BUILD_TYPE=Release
quietly cmake --build "$build/tools" -j "$jobs"

if [ "$mode" = diff-goals ]; then
  # The diff's goals against xdelta3 -9 -S djw on 1, 2 and every core, on the
  # real updates alone (bench/diff_goals.py).
  pairs=(php8.2-cli libjvm libnode108 libxul libllvm)
  if [ -n "$chosen_real" ]; then pairs=("${real[@]}"); fi
  step "corpus in $corpus"
  python3 "$root/bench/fetch_debian.py" "$corpus" --full --only "${pairs[@]}"
  step "measuring the diff's goals ($runs runs) into $out"
  status=0
  python3 "$root/bench/diff_goals.py" --corpus "$corpus" --out "$out" --runs "$runs" \
    --module "$build/module/quorva.so" --tools "$build/tools" --pairs "${pairs[@]}" \
    ${lock:+--lock "$lock"} || status=$?
  ln -sfn "$(basename "$out")" "$results/latest"
  exit "$status"
fi

if [ "$mode" = apply-goals ]; then
  # The apply's goals against xdelta3 -d and zstd -d on 1, 2 and every core, on
  # the real updates alone (bench/apply_goals.py).
  pairs=(php8.2-cli libjvm libnode108)
  if [ -n "$chosen_real" ]; then pairs=("${real[@]}"); fi
  step "corpus in $corpus"
  python3 "$root/bench/fetch_debian.py" "$corpus" --full --only "${pairs[@]}"
  step "measuring the apply's goals ($runs runs) into $out"
  status=0
  python3 "$root/bench/apply_goals.py" --corpus "$corpus" --out "$out" --runs "$runs" \
    --module "$build/module/quorva.so" --pairs "${pairs[@]}" ${lock:+--lock "$lock"} || status=$?
  ln -sfn "$(basename "$out")" "$results/latest"
  exit "$status"
fi

step "corpus in $corpus"
python3 "$root/bench/fetch_debian.py" "$corpus" "${fetch[@]}"
mkdir -p "$corpus/generated"
"$build/tools/generate_pairs" "$corpus/generated" "${sizes[@]}"

step "measuring ($mode mode, $runs runs) into $out"
mkdir -p "$out"
python3 "$root/bench/measure.py" --corpus "$corpus" --out "$out" --mode "$mode" --runs "$runs" \
  --module "$build/module/quorva.so" --tools "$build/tools" --sizes "${sizes[@]}" --budget "$budget" \
  --real "${real[@]}" --leave-out "${left_out[@]}" --leave-out-large "${left_out_large[@]}" \
  ${lock:+--lock "$lock"} "${continuing[@]}"

if [ "$micro" = 1 ]; then
  step "microbenchmarks"
  "$build/tools/micro_bench" --benchmark_filter="$micro_filter" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
    --benchmark_out="$out/micro.json" --benchmark_out_format=json
fi

step "report"
status=0
python3 "$root/bench/report.py" "$out" || status=$?
ln -sfn "$(basename "$out")" "$results/latest"
[ "$status" -eq 0 ] || step "some results failed; see the report's summary"
exit "$status"
