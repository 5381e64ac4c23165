#!/usr/bin/env bash
# Runs the whole phpt suite a second time, every test under valgrind's memcheck
# (run-tests.php -m, which also turns PHP's own allocator off so that it hides
# nothing). A test fails on any valgrind error and on any definite leak.
# The suite runs in a copy of the checkout's tests (and of module/ and doc/, which they read),
# so that it can run beside the plain suite without sharing a test file or a
# scratch directory with it.
# usage: phpt-valgrind.sh MODULE.so RUN-TESTS.php WORK-DIR [extra run-tests options]
#
# Tests too slow under valgrind, or meaningless there, skip themselves: valgrind runs
# with USE_ZEND_ALLOC=0 (also while SKIPIF runs), under which PHP enforces no
# memory_limit, so a SKIPIF section can test
#   if (getenv('USE_ZEND_ALLOC') === '0') die('skip not under valgrind');
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 MODULE.so RUN-TESTS.php WORK-DIR [extra run-tests options]" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/../.." && pwd)
module=$(realpath "$1") run_tests=$2 work=$3
shift 3
command -v valgrind >/dev/null || { echo "phpt-valgrind: valgrind is missing (scripts/install-deps.sh)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
(cd "$src" && git ls-files -z --cached --others --exclude-standard -- tests module doc |
  xargs -0 cp --parents -t "$work")
QUORVA_PHPT_VALGRIND=1 exec "$src/scripts/php/run-phpt.sh" "$module" "$run_tests" "$work/tests" "$@"
