#!/usr/bin/env bash
# Prints, from CTest's log of a run (Testing/Temporary/LastTest.log), the counts each
# suite inside a test reported: every phpt run's passed, failed and skipped tests with
# the PHP it ran on, every Windows test program's counts under wine, and every
# GoogleTest program run whole (the sanitized engine tests). CTest itself counts
# only its own tests, each of which may hold a whole suite.
# usage: test-counts.sh LAST-TEST-LOG
set -euo pipefail
log=${1:?usage: $0 LAST-TEST-LOG}
awk '
  function flush() {
    if (name != "" && passed != "" && !filtered) {
      printf "%s: %s passed, %s failed, %s skipped%s%s\n", name, passed, failed + 0, skipped + 0,
             (warned > 0 ? ", " warned " warned" : ""), php
    }
    passed = ""; failed = ""; skipped = ""; warned = 0; php = ""; filtered = 0
  }
  /^[0-9]+\/[0-9]+ Testing: / { flush(); name = $3; next }
  # A test that CTest found inside a GoogleTest program is one test: it counts itself.
  /^Note: Google Test filter = / { filtered = 1; next }
  /^== run-phpt: / { sub(/^== run-phpt: /, ""); php = " (" $0 ")"; next }
  /^== .* under wine/ { sub(/^== /, ""); print name ": " $0; next }
  /^Tests passed *:/ { passed = $4; next }
  /^Tests failed *:/ { failed = $4; next }
  /^Tests skipped *:/ { skipped = $4; next }
  /^Tests warned *:/ { warned = $4; next }
  /^\[  PASSED  \] [0-9]+ tests?\./ { passed = $4; next }
  /^\[  SKIPPED \] [0-9]+ tests?,/ { skipped = $4; next }
  /^\[  FAILED  \] [0-9]+ tests?,/ { failed = $4; next }
  /^Test (Passed|Failed)/ { flush(); name = "" }
  END { flush() }
' "$log"
