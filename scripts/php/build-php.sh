#!/usr/bin/env bash
# Builds a PHP CLI from a Debian PHP source package (scripts/php/php-source.sh) with the
# build tools (phpize, php-config), run-tests.php, and the extensions the tests use
# (bz2, zlib) but no other, and prints the directory it is installed in. Each build
# is cached outside the checkout, keyed by its version and configure options, and
# reused when present.
# usage: build-php.sh debug-nts|debug-zts|release-nts
#   debug-nts, debug-zts: debug builds, which report leaked request memory and check
#     their assertions; the second thread-safe.
#   release-nts: a build of the same kind as a distribution's, for loading a module
#     built against another patch release's headers.
# QUORVA_PHP_LINE picks the source (8.2 or 8.4) and QUORVA_PHP_CACHE the cache (see
# scripts/php/php-source.sh); QUORVA_PHP_JOBS the number of compile jobs (default: the
# processors there are).
set -euo pipefail
variant=${1:-}
source "$(dirname "$0")/php-source.sh"
case $variant in
  debug-nts) options=("${php_minimal_options[@]}" --enable-debug) ;;
  debug-zts) options=("${php_minimal_options[@]}" --enable-debug --enable-zts) ;;
  release-nts) options=("${php_minimal_options[@]}") ;;
  *) echo "usage: $0 debug-nts|debug-zts|release-nts" >&2; exit 2 ;;
esac

version=$php_version
cache=$php_cache
key=$(printf '%s\n' "$version" "$php_tarball_sha256" "${options[@]}" | sha256sum | cut -c1-12)
prefix=$cache/php-$version-$variant-$key

if [ -x "$prefix/bin/php" ] && [ -x "$prefix/bin/php-config" ]; then
  echo "$prefix"
  exit 0
fi

# One build of each kind at a time; a second caller waits and then reuses it.
exec 9>"$prefix.lock"
flock 9
if [ -x "$prefix/bin/php" ] && [ -x "$prefix/bin/php-config" ]; then
  echo "$prefix"
  exit 0
fi

log() { echo "build-php: $*" >&2; }

sources=$(php_source_tarball)
work=$(mktemp -d "$cache/build-$variant.XXXXXX")
trap 'rm -rf "$work" "$prefix.part"' EXIT
log "building PHP $version (${options[*]}) into $prefix"
tar -xJf "$sources" -C "$work"
cd "$work"/php-$version
jobs=${QUORVA_PHP_JOBS:-$(nproc)}
./configure --prefix="$prefix" "${options[@]}" >"$work/configure.log" 2>&1 ||
  { tail -n 30 "$work/configure.log" >&2; exit 1; }
make -j"$jobs" >"$work/make.log" 2>&1 || { tail -n 30 "$work/make.log" >&2; exit 1; }
# Installed under a temporary name, then renamed, so that a half-installed PHP
# is never taken for a finished one.
rm -rf "$prefix.part"
make install INSTALL_ROOT="$prefix.part" >"$work/install.log" 2>&1 ||
  { tail -n 30 "$work/install.log" >&2; exit 1; }
# run-tests.php drives the phpt suite against this PHP.
cp run-tests.php "$prefix.part$prefix/lib/php/build/run-tests.php"
mv "$prefix.part$prefix" "$prefix"
log "built $prefix"
echo "$prefix"
