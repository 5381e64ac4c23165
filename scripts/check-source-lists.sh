#!/usr/bin/env bash
# Checks that the three builds (CMake, config.m4, config.w32) compile the same
# sources, that these are every .cpp file of the engine and the module (its
# folders' included), and that no two of them share a name. CMake lists the
# engine's and the module's own in CMakeLists.txt, and each folder of the module's
# in the static library of its own CMakeLists.txt.
# The Windows build is never run here, so a file forgotten there would show only on
# Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
files() { grep -o '[a-z][a-z_0-9/]*\.cpp' | sort; }
folders=$(ls -d module/*/CMakeLists.txt 2>/dev/null | xargs -r -n1 dirname)
on_disk=$(ls engine/*.cpp module/*.cpp $(for folder in $folders; do echo "$folder"/*.cpp; done) | sort)
cmake=$({
  sed -n '/^set(QUORVA_\(ENGINE\|MODULE\)_SOURCES/,/^)/p' CMakeLists.txt
  for folder in $folders; do
    sed -n '/^add_library([a-z_0-9]* STATIC/,/)/p' "$folder/CMakeLists.txt" | grep -o '[a-z_0-9]*\.cpp' |
      sed "s|^|$folder/|"
  done
} | files)
m4=$(grep -o 'QUORVA_[A-Z0-9]*_SOURCES="[^"]*"' config.m4 | files)
# config.w32 names a file by its folder ("module\\quorva.cpp") or lists the files of
# one folder (ADD_SOURCES(configure_module_dirname + "\\engine", "a.cpp b.cpp", ...)).
w32=$(tr '\n\t' '  ' <config.w32 | sed 's/\\\\/\//g' |
      grep -o 'EXTENSION("quorva", *"[^"]*"\|ADD_SOURCES(configure_module_dirname + "/[a-z0-9/]*", *"[^"]*"' |
      sed 's/^EXTENSION("quorva", *"\(.*\)"$/\1/
           s/^ADD_SOURCES(configure_module_dirname + "\/\([a-z0-9\/]*\)", *"\(.*\)"$/\1 \2/' |
      while read -r first rest; do
        case $first in
          *.cpp) printf '%s\n' "$first" $rest ;;
          *) for f in $rest; do printf '%s/%s\n' "$first" "$f"; done ;;
        esac
      done | files)
status=0
for build in cmake m4 w32; do
  if [ "${!build}" != "$on_disk" ]; then
    echo "check-source-lists: the $build build's sources differ from the engine's and the module's .cpp files:" >&2
    diff <(echo "$on_disk") <(echo "${!build}") | sed -n 's/^</  missing:/p; s/^>/  not a source:/p' >&2 || true
    status=1
  fi
done
# A phpize build on Windows puts the objects of the folders it lists into one folder.
if duplicates=$(echo "$on_disk" | xargs -n1 basename | sort | uniq -d) && [ -n "$duplicates" ]; then
  echo "check-source-lists: sources share a name, which the Windows build's objects would share:" $duplicates >&2
  status=1
fi
[ $status = 0 ] && echo "check-source-lists: CMake, config.m4 and config.w32 each build the $(echo "$on_disk" | wc -l) sources"
exit $status
