#!/usr/bin/env bash
# Pairs per minute of the release pipeline (examples/release-pipeline/) against the
# number of workers, for the file forms and the string forms, each with threads => 1,
# on a Gearman job server on 127.0.0.1. Each setting runs the same pairs; the median
# of RUNS runs is given, with the string form's throughput beside the file form's.
# usage: bench/release_pipeline.sh MODULE.so [PAIRS [MIB [RUNS [WORKER-COUNTS...]]]]
#   defaults: 24 pairs of 4 MiB, 3 runs, workers 1 2 4 8 (at most the cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
example=$root/examples/release-pipeline
module=$1
pairs=${2:-24}
mib=${3:-4}
runs=${4:-3}
shift $(($# < 4 ? $# : 4))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || for c in 1 2 4 8; do [ "$c" -le "$(nproc)" ] && counts+=("$c"); done
bash "$root/scripts/install-deps.sh" gearman-job-server php-gearman >/dev/null
php=(php -d "extension=$module" -d memory_limit=-1)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
port=$("${php[@]}" -r '$s = stream_socket_server("tcp://127.0.0.1:0"); echo explode(":", stream_socket_get_name($s, false))[1];')
gearmand --listen=127.0.0.1 --port="$port" --log-file=none --queue-type=builtin &
pids+=($!)
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

# Pairs like a release's: a binary of MIB MiB, edited every 64 KiB, with a block
# inserted; each pair its own bytes.
"${php[@]}" -r '
  [$dir, $count, $mib] = [$argv[1], (int) $argv[2], (int) $argv[3]];
  $pairs = [];
  for ($i = 0; $i < $count; $i++) {
    mt_srand($i);
    $old = random_bytes($mib << 20);
    $new = $old;
    for ($at = 500 + $i; $at < strlen($new); $at += 65536) $new[$at] = chr(mt_rand(0, 255));
    $new = substr($new, 0, 1 << 20) . random_bytes(8192) . substr($new, 1 << 20);
    file_put_contents("$dir/old-$i", $old);
    file_put_contents("$dir/new-$i", $new);
    $pairs[] = ["name" => "pair-$i", "old" => "$dir/old-$i", "new" => "$dir/new-$i"];
  }
  file_put_contents("$dir/pairs.json", json_encode($pairs));
' "$work" "$pairs" "$mib"
"${php[@]}" "$example/keygen.php" "$work/secret.key" "$work/public.key"

# Pairs per minute of one run with COUNT workers of FORM.
run_once() {
  local count=$1 form=$2 worker_pids=() start end
  for _ in $(seq "$count"); do
    "${php[@]}" "$example/worker.php" --server="127.0.0.1:$port" --form="$form" &
    worker_pids+=($!)
  done
  sleep 0.5
  rm -rf "$work/out"
  start=$(date +%s.%N)
  "${php[@]}" "$example/producer.php" --server="127.0.0.1:$port" --secret-key="$work/secret.key" \
    "$work/pairs.json" "$work/out" >/dev/null
  end=$(date +%s.%N)
  for pid in "${worker_pids[@]}"; do kill -TERM "$pid"; done
  for pid in "${worker_pids[@]}"; do wait "$pid" || true; done
  echo "$pairs $start $end" | awk '{ printf "%.1f\n", $1 * 60 / ($3 - $2) }'
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

echo "$pairs pairs of $mib MiB, threads => 1, median of $runs runs, $(nproc) cores"
echo
echo "| workers | file forms, pairs/min | string forms, pairs/min | file / string |"
echo "|---|---|---|---|"
for count in "${counts[@]}"; do
  file_rate=$(for _ in $(seq "$runs"); do run_once "$count" file; done | median)
  string_rate=$(for _ in $(seq "$runs"); do run_once "$count" string; done | median)
  echo "| $count | $file_rate | $string_rate | $(echo "$file_rate $string_rate" | awk '{ printf "%.2f", $1 / $2 }') |"
done
