#!/usr/bin/env bash
# The main job: builds the module, loads it into the PHP CLI, makes a patch from an
# older to a newer version of a real file, applies it, and checks the result byte
# for byte. With two paths as arguments it uses those files instead.
#
# By default the two files are the PHP CLI binary of the Debian package version
# installed here and of an older version from Debian's archive; without network
# access, a copy of the installed binary with edits stands in for the old version.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

echo "== Installing missing packages"
bash scripts/install-deps.sh

echo "== Building the module (build/demo)"
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/demo --target quorva -j"$(nproc)" >/dev/null
module=$root/build/demo/quorva.so
php=(php -n -d "extension=$module")

if [ ! -f scripts/demo.php ]; then
  "${php[@]}" --ri quorva
  exit 0
fi

if [ $# -eq 2 ]; then
  old=$1 new=$2
else
  work=$root/build/demo/files
  mkdir -p "$work"
  new=$(readlink -f "$(command -v php)")
  old=$work/php-older
  if [ ! -s "$old" ]; then
    pkg=$(dpkg -S "$new" 2>/dev/null | head -1 | cut -d: -f1)
    installed=$(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null || true)
    older=$(apt-cache madison "$pkg" 2>/dev/null | awk -v v="$installed" '$3 != v {print $3; exit}')
    if [ -n "$older" ] && (cd "$work" && rm -f ./*.deb && apt-get download -qq "$pkg=$older" 2>/dev/null); then
      echo "== Old file: $new from $pkg $older (Debian archive); new file: the installed $installed"
      rm -rf "$work/unpacked" && dpkg-deb -x "$work"/*.deb "$work/unpacked"
      cp "$work/unpacked$new" "$old"
    else
      echo "== No older package version reachable: the old file is an edited copy of $new"
      "${php[@]}" -r '$d = file_get_contents($argv[1]); mt_srand(1);
        for ($i = 0; $i < 200; $i++) { $d[mt_rand(0, strlen($d) - 1)] = chr(mt_rand(0, 255)); }
        file_put_contents($argv[2], substr($d, 0, intdiv(strlen($d), 3)) . substr($d, intdiv(strlen($d), 2)));' "$new" "$old"
    fi
  fi
fi

"${php[@]}" scripts/demo.php "$old" "$new"
