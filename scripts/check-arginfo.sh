#!/usr/bin/env bash
# Fails when module/quorva_arginfo.h is not what the host's gen_stub.php makes of
# module/quorva.stub.php: after a change to the stub, run scripts/gen-arginfo.sh and
# commit both. usage: check-arginfo.sh WORK-DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
"$root/scripts/gen-arginfo.sh" "$1/quorva_arginfo.h" >/dev/null
if ! diff -u "$root/module/quorva_arginfo.h" "$1/quorva_arginfo.h"; then
  echo "check-arginfo: module/quorva_arginfo.h is stale; run scripts/gen-arginfo.sh" >&2
  exit 1
fi
