#!/usr/bin/env bash
# Installs the build into a prefix of its own, as `cmake --install` does for a user,
# and checks what a client finds there: the command runs, and a C program built
# with the pkg-config file's flags links the library, shared and static, and
# round-trips a pair.
# usage: installed_library.sh BUILD-DIR WORK-DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in bin/quorva include/quorva.h; do
  [ -f "$prefix/$f" ] || { echo "installed_library: $f was not installed" >&2; exit 1; }
done
pc=$(find "$prefix" -name libquorva.pc | head -n 1)
[ -n "$pc" ] || { echo "installed_library: libquorva.pc was not installed" >&2; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
"$prefix/bin/quorva" --version
cc=${CC:-cc}
# shellcheck disable=SC2046
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror -o "$work/client-shared" \
  "$src/lib/tests/library_roundtrip.c" $(pkg-config --cflags --libs libquorva)
LD_LIBRARY_PATH=$(pkg-config --variable=libdir libquorva) "$work/client-shared" "$work"
# shellcheck disable=SC2046
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror -o "$work/client-static" \
  "$src/lib/tests/library_roundtrip.c" $(pkg-config --cflags libquorva) \
  "$(pkg-config --variable=libdir libquorva)/libquorva.a" $(pkg-config --libs-only-l --static libquorva | sed 's/-lquorva//')
"$work/client-static" "$work"
# A client with functions of the same names as the library's internal ones links
# the static library and keeps its own, as C and as C++.
static_libs=$(pkg-config --libs-only-l --static libquorva | sed 's/-lquorva//')
# shellcheck disable=SC2086
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror -o "$work/client-own-names" \
  "$src/lib/tests/client_own_names.c" $(pkg-config --cflags libquorva) \
  "$(pkg-config --variable=libdir libquorva)/libquorva.a" $static_libs
"$work/client-own-names"
cxx=${CXX:-c++}
if command -v "$cxx" >/dev/null; then
  # shellcheck disable=SC2086
  "$cxx" -x c++ -std=c++17 -Wall -Wextra -Werror -o "$work/client-own-names-cxx" \
    "$src/lib/tests/client_own_names.c" -x none $(pkg-config --cflags libquorva) \
    "$(pkg-config --variable=libdir libquorva)/libquorva.a" $static_libs
  "$work/client-own-names-cxx"
fi
echo "installed_library: the command, the header, the pkg-config file and both libraries work installed"
