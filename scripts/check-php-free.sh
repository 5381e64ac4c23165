#!/usr/bin/env bash
# Checks that each folder given (relative to the top of the tree) is free of PHP:
# no file under it includes php.h or a header of the host's, or names anything of
# zend_, and every header it includes in quotes lies beside the including file, in
# the folder itself or in engine/, so that nothing else of module/ comes in. Such
# a folder builds, and is tested, without PHP.
# usage: check-php-free.sh FOLDER...
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 FOLDER..." >&2
  exit 2
fi
cd "$(dirname "$0")/.."
status=0
for folder in "$@"; do
  folder=${folder%/}
  if [ ! -d "$folder" ]; then
    echo "check-php-free: $folder is not a folder" >&2
    status=1
    continue
  fi
  files=$(find "$folder" -type f \( -name '*.h' -o -name '*.c' -o -name '*.cpp' \) | sort)
  for file in $files; do
    if grep -nE '\bphp\.h\b|\bzend_|#[[:space:]]*include[[:space:]]*[<"](main|Zend|TSRM|ext)/' "$file" >&2; then
      echo "check-php-free: $file, in $folder, names PHP" >&2
      status=1
    fi
    for header in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
      if [ ! -f "$(dirname "$file")/$header" ] && [ ! -f "$folder/$header" ] && [ ! -f "engine/$header" ]; then
        echo "check-php-free: $file includes \"$header\", which is neither in $folder nor in engine/" >&2
        status=1
      fi
    done
  done
  [ $status = 0 ] && echo "check-php-free: $folder is free of PHP ($(echo "$files" | wc -w) files)"
done
exit $status
