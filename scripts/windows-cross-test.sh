#!/usr/bin/env bash
# Cross-builds the engine and the module's PHP-free parts for 64-bit Windows with
# mingw-w64 (cmake/mingw-w64-x86_64.cmake, -DQUORVA_ENGINE_ONLY=ON), each test
# program linked statically, and runs every test program under wine. It prints each
# program's counts of tests passed, skipped and failed, and fails when any test
# fails, a program does not run to its end, or something is missing.
# libbz2 is built from Debian's bzip2 source tarball (fetched once, checked by its
# sha256, cached beside PHP's sources; scripts/php/php-source.sh), GoogleTest from the
# sources Debian's googletest package installs in /usr/src/googletest.
# The quorva command and libquorva are cross-built too: a C program linking the DLL
# round-trips a pair, and, given the Linux build's PHP module, the command applies a
# patch that the module made, replaces a file through the Windows replacement code,
# refuses a damaged patch and a wrong old file, and makes the module's bytes itself.
# usage: windows-cross-test.sh WORK-DIR [QUORVA-MODULE.so]
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 WORK-DIR [QUORVA-MODULE.so]" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
work=$1
module=${2:-}
source "$src/scripts/php/php-source.sh"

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
# The Windows path of a directory here: wine shows the root as drive Z:.
winepath_of() { printf 'Z:%s' "${1//\//\\}"; }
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
# The C client of the library, beside the DLL it links.
code=0
"$wine" "$build/lib/library_roundtrip.exe" "$(winepath_of "$work")" >"$work/library_roundtrip.log" 2>&1 </dev/null || code=$?
echo "== library_roundtrip.exe: $(tr -d '\r' <"$work/library_roundtrip.log" | tail -n 1)"
[ "$code" = 0 ] || { cat "$work/library_roundtrip.log" >&2; status=1; }

# The command on patches the module made on Linux.
if [ -n "$module" ]; then
  command_status=0
  cmd=$work/command
  rm -rf "$cmd"
  mkdir -p "$cmd"
  cd "$cmd"
  php -n -d extension="$module" -r '
    $r = new Random\Randomizer(new Random\Engine\Xoshiro256StarStar(3));
    $old = $r->getBytes(2 << 20);
    $new = substr($old, 0, 700000) . $r->getBytes(5000) . substr($old, 800000);
    file_put_contents("old", $old);
    file_put_contents("new", $new);
    file_put_contents("other", substr_replace($old, "?", 99, 1));
    quorva_diff("old", "new", "linux.patch");
    $p = file_get_contents("linux.patch");
    $m = intdiv(strlen($p), 2);
    file_put_contents("damaged.patch", substr_replace($p, chr(ord($p[$m]) ^ 8), $m, 1));
    file_put_contents("info.json", json_encode(quorva_patch_info("linux.patch")));'
  quorva_exe() { "$wine" "$build/cli/quorva.exe" "$@" </dev/null; }
  expect() { # expect STATUS WHAT -- COMMAND...
    local want=$1 what=$2 got=0
    shift 3
    "$@" >"$cmd/out" 2>"$cmd/err" || got=$?
    if [ "$got" != "$want" ]; then
      echo "windows-cross-test: $what: exit $got, not $want: $(tr -d '\r' <"$cmd/err")" >&2
      command_status=1
    fi
  }
  expect 0 "patch made by the module" -- quorva_exe patch old rebuilt linux.patch
  cmp -s rebuilt new || { echo "windows-cross-test: the rebuilt file differs" >&2; command_status=1; }
  printf precious >replaced
  expect 0 "an existing file replaced" -- quorva_exe patch old replaced linux.patch
  cmp -s replaced new || { echo "windows-cross-test: the replaced file differs" >&2; command_status=1; }
  printf precious >kept
  expect 3 "a damaged patch" -- quorva_exe patch old kept damaged.patch
  expect 4 "a wrong old file" -- quorva_exe patch other kept linux.patch
  [ "$(cat kept)" = precious ] || { echo "windows-cross-test: a refused patch touched the file" >&2; command_status=1; }
  expect 0 "diff" -- quorva_exe diff old new windows.patch
  cmp -s windows.patch linux.patch || { echo "windows-cross-test: the patch made on Windows differs" >&2; command_status=1; }
  expect 0 "info" -- quorva_exe info --json linux.patch
  [ "$(tr -d '\r\n' <out)" = "$(cat info.json)" ] || { echo "windows-cross-test: info differs: $(cat out)" >&2; command_status=1; }
  if ls -a | grep -q 'quorva-'; then
    echo "windows-cross-test: files left beside the outputs: $(ls -a | grep 'quorva-')" >&2
    command_status=1
  fi
  cd "$work"
  echo "== quorva.exe on the module's patches: $([ $command_status = 0 ] && echo "all as on Linux" || echo FAILED)"
  [ $command_status = 0 ] || status=1
fi

# The wine server of this prefix stays a few seconds after its last program; it is
# waited for, so that nothing of this run outlives it.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[ -x "$wineserver" ] && "$wineserver" -w || true
exit $status
