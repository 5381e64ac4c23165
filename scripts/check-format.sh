#!/usr/bin/env bash
# Checks that every C and C++ source is laid out as its folder's .clang-format
# says: the engine and the tools around it in the engine's style (.clang-format at
# the top), the module in php-src's (module/.clang-format). The arginfo header is
# generated from the stub and is left as the generator writes it.
# usage: check-format.sh [--fix]   (--fix rewrites the files instead of checking)
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "check-format: $clang_format is not installed" >&2
  exit 1
fi
mapfile -t files < <(git ls-files 'engine/*.[ch]' 'engine/*.cpp' 'module/*.h' 'module/*.cpp' \
                       'fuzz/*.h' 'fuzz/*.cpp' 'bench/*.h' 'bench/*.cpp' 'tests/*.[ch]' '*.h' \
                       'lib/*.cpp' 'lib/tests/*.c' 'cli/*.cpp' |
                     grep -v '_arginfo\.h$' | sort -u)
if [ "${1:-}" = --fix ]; then
  "$clang_format" -i --style=file "${files[@]}"
  exit 0
fi
if "$clang_format" --dry-run --Werror --style=file "${files[@]}" 2>/tmp/check-format.$$; then
  rm -f /tmp/check-format.$$
  echo "check-format: ${#files[@]} files laid out as their .clang-format says"
  exit 0
fi
echo "check-format: these files differ from their .clang-format (run scripts/check-format.sh --fix):" >&2
grep 'code should be clang-formatted' /tmp/check-format.$$ | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
rm -f /tmp/check-format.$$
exit 1
