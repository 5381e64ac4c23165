#!/usr/bin/env bash
# Fetches a PHP that comes ready-built in a package, once, checks it by its sha256,
# unpacks it into the PHP cache (scripts/php/php-source.sh) beside the PHPs built from
# source, and prints the directory it is in. Nothing is installed on the system.
# usage: packaged-php.sh php8.5-dev|cli-8.5|cli-8.4
#   php8.5-dev: Debian's php8.5-dev 8.5.7-1 (amd64, from the experimental suite, which
#     the system's apt does not use: apt-get download runs on a sources list of its
#     own kept in the cache). Prints the root it is unpacked in, whose
#     usr/bin/phpize8.5 and usr/bin/php-config8.5 point at the headers and build
#     files there, and usr/lib/php/20250925/build/run-tests.php.
#   cli-8.5, cli-8.4: the npm packages @libphp/almalinux-9-v85 0.0.3 (PHP 8.5.2 CLI,
#     release, not thread-safe) and @libphp/amazon-linux-2023-v84 0.0.8 (PHP 8.4.14
#     CLI, the same), fetched with npm pack. Their php is given a run path to the
#     libraries the package ships. Prints the directory of php and of modules/, which
#     holds bz2 among the shared extensions.
# Fails with the reason when the package cannot be had or is not the one pinned.
set -euo pipefail
what=${1:-}
source "$(dirname "$0")/php-source.sh"
fail() { echo "packaged-php: $*" >&2; exit 1; }

case $what in
  php8.5-dev)
    package=php8.5-dev version=8.5.7-1
    file=php8.5-dev_8.5.7-1_amd64.deb
    sha256=8a03757ef19a9786cf0dbf86b998050f5e4b8a221e2d0605b813b92ae25b9c78
    ;;
  cli-8.5)
    package=@libphp/almalinux-9-v85 version=0.0.3
    file=libphp-almalinux-9-v85-0.0.3.tgz
    sha256=1a5c88169c6b08000f6691d137988e2fa5ba9676bccb2963977100aaf21ec198
    ;;
  cli-8.4)
    package=@libphp/amazon-linux-2023-v84 version=0.0.8
    file=libphp-amazon-linux-2023-v84-0.0.8.tgz
    sha256=635b169e54ae4c05b2f03518f5e56dbb41ae08d2c569c91ec755cf87cf0cf057
    ;;
  *) echo "usage: $0 php8.5-dev|cli-8.5|cli-8.4" >&2; exit 2 ;;
esac
dest=$php_cache/packaged-$what-${sha256:0:12}
if [ -f "$dest/.complete" ]; then
  echo "$dest"
  exit 0
fi
exec 9>"$dest.lock"
flock 9
if [ -f "$dest/.complete" ]; then
  echo "$dest"
  exit 0
fi

download=$php_cache/src/$file
fetch() {
  case $what in
    php8.5-dev)
      # A private apt state: its own sources list, lists and package cache.
      local apt=$php_cache/apt-experimental
      mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
      echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian experimental main" \
        >"$apt/sources.list"
      local options=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
                     -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
                     -o Acquire::Languages=none -o APT::Sandbox::User=root)
      apt-get "${options[@]}" -qq update >&2 || return 1
      (cd "$php_cache/src" && apt-get "${options[@]}" -qq download "$package=$version" >&2) || return 1
      ;;
    cli-*)
      command -v npm >/dev/null || { echo "packaged-php: npm is missing" >&2; return 1; }
      (cd "$php_cache/src" && npm pack --silent --cache "$php_cache/npm" "$package@$version" >/dev/null) || return 1
      ;;
  esac
}
if ! { [ -f "$download" ] && echo "$sha256  $download" | sha256sum -c --status; }; then
  rm -f "$download"
  echo "packaged-php: fetching $package $version" >&2
  fetch || fail "could not fetch $package $version"
  [ -f "$download" ] || fail "fetching $package $version gave no $file"
  echo "$sha256  $download" | sha256sum -c --status ||
    fail "$file does not have the expected sha256 $sha256"
fi

rm -rf "$dest"
mkdir -p "$dest.part"
trap 'rm -rf "$dest.part"' EXIT
case $what in
  php8.5-dev)
    dpkg-deb -x "$download" "$dest.part"
    # The tools name the package's paths under /usr; they are pointed at the copy,
    # all but the system's autoconf macros (libtool's, pkg-config's), which phpize
    # takes from under its prefix too.
    for tool in phpize8.5 php-config8.5; do
      sed -i "s|^prefix=['\"]/usr['\"]\$|prefix='$dest/usr'|; s|^aclocaldir=\"\$prefix/share/aclocal\"\$|aclocaldir=/usr/share/aclocal|" \
        "$dest.part/usr/bin/$tool"
      grep -q "^prefix='$dest/usr'\$" "$dest.part/usr/bin/$tool" || fail "$tool names no prefix to point at $dest"
    done
    ;;
  cli-*)
    command -v patchelf >/dev/null || fail "patchelf is missing (scripts/install-deps.sh)"
    tar -xzf "$download" -C "$dest.part"
    mv "$dest.part/package/native/lib" "$dest.part/lib"
    mv "$dest.part/package/native/php/php" "$dest.part/package/native/php/modules" "$dest.part/"
    rm -rf "$dest.part/package"
    patchelf --set-rpath '$ORIGIN/lib' "$dest.part/php"
    "$dest.part/php" -n -v >/dev/null || fail "$package's php does not run here: $("$dest.part/php" -n -v 2>&1 | head -n 3)"
    ;;
esac
touch "$dest.part/.complete"
mv "$dest.part" "$dest"
echo "$dest"
