#!/usr/bin/env bash
# Builds a PHP CLI from Debian's php8.2 source (8.2.32-1~deb12u1) with the build
# tools (phpize, php-config), run-tests.php, and the extensions the tests use (bz2,
# zlib) but no other, and prints the directory it is installed in. Each build is cached outside
# the checkout, keyed by its version and configure options, and reused when present.
# usage: build-php.sh debug-nts|debug-zts|release-nts
#   debug-nts, debug-zts: debug builds, which report leaked request memory and check
#     their assertions; the second thread-safe.
#   release-nts: a build of the same kind as a distribution's, for loading a module
#     built against another patch release's headers.
# QUORVA_PHP_CACHE names the cache (default /var/cache/quorva, else ~/.cache/quorva);
# QUORVA_PHP_JOBS the number of compile jobs (default: the processors there are).
set -euo pipefail
variant=${1:-}
common=(--disable-all --enable-cli --disable-cgi --disable-phpdbg --without-pear --with-bz2 --with-zlib)
case $variant in
  debug-nts) options=("${common[@]}" --enable-debug) ;;
  debug-zts) options=("${common[@]}" --enable-debug --enable-zts) ;;
  release-nts) options=("${common[@]}") ;;
  *) echo "usage: $0 debug-nts|debug-zts|release-nts" >&2; exit 2 ;;
esac

version=8.2.32
tarball=php8.2_$version.orig.tar.xz
# The tarball's sha256, as Debian's php8.2_8.2.32-1~deb12u1.dsc lists it.
tarball_sha256=e02aa173c236c12791696254d607da680e6d5516f8f5c2339642de7c4f944bd2

if [ -n "${QUORVA_PHP_CACHE:-}" ]; then
  cache=$QUORVA_PHP_CACHE
elif mkdir -p /var/cache/quorva 2>/dev/null && [ -w /var/cache/quorva ]; then
  cache=/var/cache/quorva
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorva
fi
mkdir -p "$cache"
key=$(printf '%s\n' "$version" "$tarball_sha256" "${options[@]}" | sha256sum | cut -c1-12)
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

# The tarball comes from the pool of a Debian mirror that apt uses: each archive
# apt names is tried in turn (the release's own pool before the security pool).
sources=$cache/src/$tarball
if [ ! -f "$sources" ] || ! echo "$tarball_sha256  $sources" | sha256sum -c --status; then
  mapfile -t mirrors < <( (sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
                           sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
                             /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null) |
                         tr ' ' '\n' | grep '^https\?://' | awk '!seen[$0]++')
  if [ ${#mirrors[@]} = 0 ]; then
    log "apt names no http(s) archive in /etc/apt/sources.list or /etc/apt/sources.list.d"
    exit 1
  fi
  mkdir -p "$cache/src"
  fetched=
  for mirror in "${mirrors[@]}"; do
    url=${mirror%/}/pool/main/p/php8.2/$tarball
    log "fetching $url"
    # A mirror that does not answer fails within minutes rather than at the test's timeout.
    if curl -fsSL --retry 3 --connect-timeout 20 --max-time 600 -o "$sources.part" "$url"; then
      fetched=1
      break
    fi
  done
  if [ -z "$fetched" ]; then
    rm -f "$sources.part"
    log "could not fetch $tarball from any archive apt uses (tried ${mirrors[*]}); the suites on PHPs built from source cannot run"
    exit 1
  fi
  if ! echo "$tarball_sha256  $sources.part" | sha256sum -c --status; then
    rm -f "$sources.part"
    log "$url does not have the expected sha256 $tarball_sha256"
    exit 1
  fi
  mv "$sources.part" "$sources"
fi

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
