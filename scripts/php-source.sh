# Sourced by the scripts that build PHP from Debian's php8.2 source package
# (8.2.32-1~deb12u1): where its tarball and the builds are cached, and
# php_source_tarball, which fetches the tarball once, checks it, and prints its path;
# php_minimal_options, the configure options of the smallest CLI the tests run on.
# QUORVA_PHP_CACHE names the cache (default /var/cache/quorva, else ~/.cache/quorva).
php_version=8.2.32
php_tarball=php8.2_$php_version.orig.tar.xz
# The tarball's sha256, as Debian's php8.2_8.2.32-1~deb12u1.dsc lists it.
php_tarball_sha256=e02aa173c236c12791696254d607da680e6d5516f8f5c2339642de7c4f944bd2
# Only the extensions that the tests use (bz2 and zlib) beside the CLI.
php_minimal_options=(--disable-all --enable-cli --disable-cgi --disable-phpdbg --without-pear --with-bz2 --with-zlib)

if [ -n "${QUORVA_PHP_CACHE:-}" ]; then
  php_cache=$QUORVA_PHP_CACHE
elif mkdir -p /var/cache/quorva 2>/dev/null && [ -w /var/cache/quorva ]; then
  php_cache=/var/cache/quorva
else
  php_cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorva
fi
mkdir -p "$php_cache/src"

# The tarball comes from the pool of a Debian mirror that apt uses: each archive
# apt names is tried in turn (the release's own pool before the security pool).
# Without it nothing here can run, and the caller fails with the reason.
php_source_tarball() {
  local sources=$php_cache/src/$php_tarball mirror url mirrors
  if [ -f "$sources" ] && echo "$php_tarball_sha256  $sources" | sha256sum -c --status; then
    echo "$sources"
    return 0
  fi
  (
    exec 9>"$sources.lock"
    flock 9
    if [ -f "$sources" ] && echo "$php_tarball_sha256  $sources" | sha256sum -c --status; then
      exit 0
    fi
    mapfile -t mirrors < <( (sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
                             sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
                               /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null) |
                           tr ' ' '\n' | grep '^https\?://' | awk '!seen[$0]++')
    if [ ${#mirrors[@]} = 0 ]; then
      echo "php-source: apt names no http(s) archive in /etc/apt/sources.list or /etc/apt/sources.list.d" >&2
      exit 1
    fi
    for mirror in "${mirrors[@]}"; do
      url=${mirror%/}/pool/main/p/php8.2/$php_tarball
      echo "php-source: fetching $url" >&2
      # A mirror that does not answer fails within minutes rather than at the test's timeout.
      if curl -fsSL --retry 3 --connect-timeout 20 --max-time 600 -o "$sources.part" "$url"; then
        if echo "$php_tarball_sha256  $sources.part" | sha256sum -c --status; then
          mv "$sources.part" "$sources"
          exit 0
        fi
        echo "php-source: $url does not have the expected sha256 $php_tarball_sha256" >&2
      fi
    done
    rm -f "$sources.part"
    echo "php-source: could not fetch $php_tarball from any archive apt uses (tried ${mirrors[*]});" \
         "PHP cannot be built from source here" >&2
    exit 1
  ) || return 1
  echo "$sources"
}
