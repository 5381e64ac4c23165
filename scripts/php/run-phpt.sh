#!/usr/bin/env bash
# Runs the phpt suite with PHP's own run-tests.php against a built module.
# usage: run-phpt.sh MODULE.so RUN-TESTS.php TESTS-DIR [extra run-tests options]
# An empty MODULE.so tests a PHP that has the module built in.
# QUORVA_PHPT_VALGRIND=1 runs every test under valgrind (run-tests.php -m); any
# valgrind error or definite leak fails the test.
# QUORVA_PHP names the PHP binary to test with (default: the php on the PATH), and
# QUORVA_PHP_EXTENSION_DIR, if set, the folder of its shared extensions (bz2), for a
# PHP whose built-in folder is not where it lies.
set -euo pipefail
module=$1 run_tests=$2 tests=$3
shift 3
php=${QUORVA_PHP:-$(command -v php)}
load=()
[ -n "${QUORVA_PHP_EXTENSION_DIR:-}" ] && load=(-d "extension_dir=$QUORVA_PHP_EXTENSION_DIR")
[ -n "$module" ] && load+=(-d "extension=$module")
# Every test would skip for a module that does not load, and a run of skips passes.
# Every symbol is bound at once here, so that one the host lacks fails now rather
# than at the first call that needs it.
if ! load_error=$(LD_BIND_NOW=1 "$php" -n "${load[@]}" -r 'echo extension_loaded("quorva") ? "" : "not loaded";' 2>&1) ||
   [ -n "$load_error" ]; then
  echo "run-phpt: $("$php" -n -r 'echo PHP_BINARY, " ", PHP_VERSION;') does not load ${module:-the module built into it}:" >&2
  echo "$load_error" >&2
  exit 1
fi
echo "== run-phpt: PHP $("$php" -n -r 'echo PHP_VERSION, PHP_ZTS ? " ZTS" : " NTS", PHP_DEBUG ? " debug" : "";')," \
     "$([ -n "$module" ] && echo "module $module" || echo "the module built in")"
opts=(-q -n -p "$php" "${load[@]}" --show-diff -j"$(nproc)")
# The tests build hostile patch files with the bz2 extension when the host has it,
# built in or as a module of its own.
if ! "$php" -n -r 'exit(extension_loaded("bz2") ? 0 : 1);' &&
   "$php" -n "${load[@]}" -d extension=bz2 -r 'exit(extension_loaded("bz2") ? 0 : 1);' 2>/dev/null; then
  opts+=(-d extension=bz2)
fi
if [ "${QUORVA_PHPT_VALGRIND:-0}" = 1 ]; then
  opts+=(-m)
  # run-tests.php counts a test as leaking when valgrind's log is not empty, and
  # valgrind -q by itself only summarises leaks, which -q then keeps quiet: list
  # definite leaks in full, so that they reach the log.
  export VALGRIND_OPTS="--leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite ${VALGRIND_OPTS:-}"
  # Code that PCRE compiles at run time is beyond valgrind's view and reads as
  # uninitialised; it is the host's, not ours.
  opts+=(-d pcre.jit=0)
fi
export NO_INTERACTION=1 REPORT_EXIT_STATUS=1
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$php" -n "$run_tests" "${opts[@]}" "$@" "$tests" 2>&1 | tee "$log" || status=$?
# A debug PHP reports leaked request memory and failed assertions on stderr, where
# run-tests.php sees them as output that a test did not expect; whatever report
# reaches the run's output here fails the run, even where a test let it through.
if grep -E 'memory leaks? detected|:  Freeing 0x|Last leak repeated|Assertion .* failed' "$log" >/dev/null; then
  echo "run-phpt: the host reported leaked memory or a failed assertion (see above)" >&2
  status=1
fi
# Each PHP the suite runs on has every extension a test asks for, so that all of
# them skip the same tests, for reasons of the machine and not of the PHP.
if grep -E 'SKIP.*reason: Required extension missing' "$log" >&2; then
  echo "run-phpt: $php lacks an extension that the tests use (see above)" >&2
  status=1
fi
exit "$status"
