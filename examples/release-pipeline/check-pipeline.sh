#!/usr/bin/env bash
# Runs the release pipeline on a real Gearman job server on 127.0.0.1 and checks what
# it gives: a few pairs, several workers, the signed manifest checked by the client
# for every pair, a second run with a worker that dies in its first job giving the
# same bytes, and a manifest or patch changed by one byte refused.
# usage: check-pipeline.sh MODULE.so   (installs gearman-job-server and php-gearman
# through scripts/install-deps.sh where they are missing)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
module=$1
bash "$root/scripts/install-deps.sh" gearman-job-server php-gearman >/dev/null
php=(php -d "extension=$module")
for needed in gearman sodium pcntl quorva; do
  if ! "${php[@]}" -r "exit(extension_loaded('$needed') ? 0 : 1);"; then
    echo "check-pipeline: PHP lacks the $needed extension" >&2
    exit 1
  fi
done

work=$(mktemp -d)
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT

# A port that is free on the loopback now; the server binds to 127.0.0.1 only.
port=$("${php[@]}" -r '$s = stream_socket_server("tcp://127.0.0.1:0"); echo explode(":", stream_socket_get_name($s, false))[1];')
gearmand --listen=127.0.0.1 --port="$port" --log-file=none --queue-type=builtin &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
server="--server=127.0.0.1:$port"

# The pairs: versions of a file with edits, an insertion, long runs and a block moved.
"${php[@]}" -r '
  mt_srand(11);
  $dir = $argv[1];
  $base = random_bytes(600000) . str_repeat("\0", 200000) . random_bytes(300000);
  $versions = ["1.0" => $base];
  $v = $base;
  foreach (["1.1", "1.2", "2.0"] as $i => $name) {
    for ($at = 1000 + $i; $at < strlen($v); $at += 9000) $v[$at] = chr(mt_rand(0, 255));
    $v = substr($v, 0, 300000) . random_bytes(5000 * ($i + 1)) . substr($v, 300000);
    $versions[$name] = $v;
  }
  $pairs = [];
  foreach ($versions as $name => $bytes) file_put_contents("$dir/app-$name.bin", $bytes);
  foreach (["1.0", "1.1", "1.2"] as $from) {
    $pairs[] = ["name" => "app-$from-to-2.0", "old" => "$dir/app-$from.bin", "new" => "$dir/app-2.0.bin"];
  }
  $pairs[] = ["name" => "app-1.0-to-1.1", "old" => "$dir/app-1.0.bin", "new" => "$dir/app-1.1.bin"];
  file_put_contents("$dir/pairs.json", json_encode($pairs));
' "$work"
"${php[@]}" "$here/keygen.php" "$work/secret.key" "$work/public.key"
[ "$(stat -c %a "$work/secret.key")" = 600 ] || { echo "check-pipeline: the secret key is not private" >&2; exit 1; }

start_workers() {
  local count=$1
  worker_pids=()
  for _ in $(seq "$count"); do
    "${php[@]}" "$here/worker.php" "$server" &
    worker_pids+=($!)
    pids+=($!)
  done
}
stop_workers() {
  for pid in "${worker_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${worker_pids[@]}"; do wait "$pid" || [ $? -eq 137 ]; done
}

echo "== three workers"
start_workers 3
"${php[@]}" "$here/producer.php" "$server" --secret-key="$work/secret.key" "$work/pairs.json" "$work/first"
stop_workers
for name in app-1.0-to-2.0 app-1.1-to-2.0 app-1.2-to-2.0; do
  from=${name#app-}; from=${from%-to-2.0}
  "${php[@]}" "$here/client.php" --public-key="$work/public.key" "$work/first/manifest.json" "$name" \
    "$work/app-$from.bin" "$work/out-$from.bin"
  cmp "$work/out-$from.bin" "$work/app-2.0.bin"
done
QUORVA_RELEASE_PUBLIC_KEY_FILE="$work/public.key" "${php[@]}" "$here/client.php" "$work/first/manifest.json" \
  app-1.0-to-1.1 "$work/app-1.0.bin" "$work/out-1.1.bin"
cmp "$work/out-1.1.bin" "$work/app-1.1.bin"

echo "== two workers, one of which dies in its first job: the job runs again elsewhere"
export QUORVA_RELEASE_CRASH_ONCE=$work/crashed
start_workers 2
unset QUORVA_RELEASE_CRASH_ONCE
start_workers_more=("${worker_pids[@]}")
start_workers 1   # the third worker is started after, so that jobs are left once one dies
worker_pids+=("${start_workers_more[@]}")
"${php[@]}" "$here/producer.php" "$server" --secret-key="$work/secret.key" "$work/pairs.json" "$work/second"
stop_workers
[ -d "$work/crashed" ] || { echo "check-pipeline: no worker died, the retry was not exercised" >&2; exit 1; }
for file in manifest.json manifest.json.sig app-1.0-to-2.0.patch app-1.1-to-2.0.patch app-1.2-to-2.0.patch app-1.0-to-1.1.patch; do
  cmp "$work/first/$file" "$work/second/$file"
done
leftovers=$(find "$work/second" -name '.*' | wc -l)
[ "$leftovers" = 0 ] || { echo "check-pipeline: temporary files left beside the patches" >&2; exit 1; }

echo "== what the client refuses"
refuse() {
  if "${php[@]}" "$here/client.php" --public-key="$work/public.key" "$@" 2>"$work/refusal"; then
    echo "check-pipeline: the client accepted $*" >&2
    exit 1
  fi
  echo "refused: $(cat "$work/refusal")"
}
cp -r "$work/first" "$work/changed"
sed -i 's/"new_size": /"new_size": 1/' "$work/changed/manifest.json"
refuse "$work/changed/manifest.json" app-1.0-to-2.0 "$work/app-1.0.bin" "$work/refused.bin"
cp "$work/first/manifest.json" "$work/changed/manifest.json"
printf '\x01' | dd of="$work/changed/app-1.0-to-2.0.patch" bs=1 seek=100 conv=notrunc status=none
refuse "$work/changed/manifest.json" app-1.0-to-2.0 "$work/app-1.0.bin" "$work/refused.bin"
refuse "$work/first/manifest.json" app-1.0-to-2.0 "$work/app-1.1.bin" "$work/refused.bin"
"${php[@]}" "$here/keygen.php" "$work/other.key" "$work/other.pub"
if "${php[@]}" "$here/client.php" --public-key="$work/other.pub" "$work/first/manifest.json" app-1.0-to-2.0 \
   "$work/app-1.0.bin" "$work/refused.bin" 2>/dev/null; then
  echo "check-pipeline: a manifest verified under another key" >&2
  exit 1
fi
[ ! -e "$work/refused.bin" ] || { echo "check-pipeline: a refused patch wrote its new file" >&2; exit 1; }
echo "check-pipeline: 4 pairs, manifest and patches verified, retried job gave the same bytes"
