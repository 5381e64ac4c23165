#!/usr/bin/env bash
# Runs the phpt suite with PHP's own run-tests.php against a built module.
# usage: run-phpt.sh MODULE.so RUN-TESTS.php TESTS-DIR [extra run-tests options]
# QUORVA_PHPT_VALGRIND=1 runs every test under valgrind (run-tests.php -m); any
# valgrind error or definite leak fails the test.
set -euo pipefail
module=$1 run_tests=$2 tests=$3
shift 3
php=$(command -v php)
opts=(-q -n -p "$php" -d "extension=$module" --show-diff -j"$(nproc)")
# The tests build hostile patch files with the bz2 extension when the host has it.
if php -n -d extension=bz2 -r 'exit(extension_loaded("bz2") ? 0 : 1);' 2>/dev/null; then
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
exec "$php" -n "$run_tests" "${opts[@]}" "$@" "$tests"
