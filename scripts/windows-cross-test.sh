#!/usr/bin/env bash
# Cross-builds the engine and the module's PHP-free parts for 64-bit Windows with
# mingw-w64 (cmake/mingw-w64-x86_64.cmake, -DQUORVA_ENGINE_ONLY=ON), each test
# program linked statically, and runs every test program under wine. It prints each
# program's counts of tests passed, skipped and failed, and fails when any test
# fails, a program does not run to its end, or something is missing.
# libbz2 is built from Debian's bzip2 source tarball (fetched once, checked by its
# sha256, cached beside PHP's sources; scripts/php-source.sh), GoogleTest from the
# sources Debian's googletest package installs in /usr/src/googletest.
# usage: windows-cross-test.sh WORK-DIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 WORK-DIR" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
work=$1
source "$src/scripts/php-source.sh"

fail() { echo "windows-cross-test: $*" >&2; exit 1; }
for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-ar; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs mingw-w64)"
done
wine=$(command -v wine64 || command -v wine || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || true)
[ -n "$wine" ] || fail "wine64 is missing (scripts/install-deps.sh installs it)"
gtest=/usr/src/googletest
[ -f "$gtest/CMakeLists.txt" ] || fail "GoogleTest's sources are missing from $gtest (libgtest-dev)"

mkdir -p "$work"
work=$(cd "$work" && pwd)

# libbz2 as a static library, from bookworm's bzip2 1.0.8-5 source package.
bzip2_tarball=$(pool_fetch pool/main/b/bzip2/bzip2_1.0.8.orig.tar.gz \
  ab5a03176ee106d3f0fa90e381da478ddae405918153cca248e682cd0c4a2269) ||
  fail "bzip2's source cannot be had, so libbz2 cannot be built for Windows"
bz=$work/bzip2
if [ ! -f "$bz/libbz2.a" ]; then
  rm -rf "$bz"
  mkdir -p "$bz"
  tar -xzf "$bzip2_tarball" -C "$bz" --strip-components=1
  for c in blocksort huffman crctable randtable compress decompress bzlib; do
    x86_64-w64-mingw32-gcc-posix -O2 -c "$bz/$c.c" -o "$bz/$c.o"
  done
  x86_64-w64-mingw32-ar rcs "$bz/libbz2.a" "$bz"/*.o
fi

build=$work/build
cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVA_ENGINE_ONLY=ON -DQUORVA_GTEST_SOURCE_DIR="$gtest" \
  -DBZIP2_INCLUDE_DIR="$bz" -DBZIP2_LIBRARY_RELEASE="$bz/libbz2.a" \
  >"$work/configure.log" 2>&1 || { tail -n 30 "$work/configure.log" >&2; fail "configuring the cross build failed"; }
cmake --build "$build" -j"$(nproc)" >"$work/build.log" 2>&1 ||
  { grep -E 'error|Error' "$work/build.log" | head -n 40 >&2; fail "the cross build failed (see $work/build.log)"; }
if grep -n 'warning:' "$work/build.log" >&2; then
  fail "the cross build is not free of warnings"
fi

# wine keeps its own Windows in a prefix of its own, made at the first run.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
status=0
for program in engine_tests bzip2_tests output_tests; do
  exe=$build/$program.exe
  [ -f "$exe" ] || fail "$exe was not built"
  log=$work/$program.log
  code=0
  "$wine" "$exe" --gtest_brief=1 >"$log" 2>&1 </dev/null || code=$?
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log")
  skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?,.*/\1/p' "$log")
  failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?,.*/\1/p' "$log")
  echo "== $program.exe under $("$wine" --version 2>/dev/null || echo wine): ${passed:-0} passed, ${skipped:-0} skipped, ${failed:-0} failed"
  if [ "$code" != 0 ] || [ -z "$passed" ]; then
    cat "$log" >&2
    echo "windows-cross-test: $program.exe exited with $code" >&2
    status=1
  fi
done
# The wine server of this prefix stays a few seconds after its last program; it is
# waited for, so that nothing of this run outlives it.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[ -x "$wineserver" ] && "$wineserver" -w || true
exit $status
