# Sourced by the scripts that build PHP from a Debian source package: where its
# tarball and the builds are cached, and
#   php_source_tarball, which fetches the tarball once, checks it, and prints its path;
#   php_minimal_options, the configure options of the smallest CLI the tests run on;
#   pool_fetch POOL-PATH SHA256, which does the same for any file of Debian's pool.
# QUORVA_PHP_LINE picks the source package: 8.2 (default) is bookworm's php8.2
# 8.2.32-1~deb12u1, 8.4 is trixie's php8.4 8.4.27-1~deb13u1.
# QUORVA_PHP_CACHE names the cache (default /var/cache/quorva, else ~/.cache/quorva).
php_line=${QUORVA_PHP_LINE:-8.2}
# Each tarball's sha256 is the one its source package's .dsc lists.
case $php_line in
  8.2)
    php_version=8.2.32
    php_tarball_sha256=e02aa173c236c12791696254d607da680e6d5516f8f5c2339642de7c4f944bd2
    ;;
  8.4)
    php_version=8.4.27
    php_tarball_sha256=dcf93923b0e38e0d5252b25b796520b5a47761a08b3488b6d0b5d1115764d3f0
    ;;
  *)
    echo "php-source: no PHP source package is known for QUORVA_PHP_LINE=$php_line (8.2 or 8.4)" >&2
    return 2 2>/dev/null || exit 2
    ;;
esac
php_tarball=php${php_line}_$php_version.orig.tar.xz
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

# The file comes from the pool of a Debian mirror that apt uses: each archive apt
# names is tried in turn (the release's own pool before the security pool), and it
# is kept only when its sha256 is the one given. Without it the caller cannot go on,
# and fails with the reason.
pool_fetch() {
  local pool_path=$1 sha256=$2
  local file=$php_cache/src/${pool_path##*/} mirror url mirrors
  if [ -f "$file" ] && echo "$sha256  $file" | sha256sum -c --status; then
    echo "$file"
    return 0
  fi
  (
    exec 9>"$file.lock"
    flock 9
    if [ -f "$file" ] && echo "$sha256  $file" | sha256sum -c --status; then
      exit 0
    fi
    mapfile -t mirrors < <( (sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
                             sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
                               /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null) |
                           tr ' ' '\n' | grep '^https\?://' | awk '!seen[$0]++')
    if [ ${#mirrors[@]} = 0 ]; then
      echo "pool-fetch: apt names no http(s) archive in /etc/apt/sources.list or /etc/apt/sources.list.d" >&2
      exit 1
    fi
    for mirror in "${mirrors[@]}"; do
      url=${mirror%/}/$pool_path
      echo "pool-fetch: fetching $url" >&2
      # A mirror that does not answer fails within minutes rather than at the test's timeout.
      if curl -fsSL --retry 3 --connect-timeout 20 --max-time 600 -o "$file.part" "$url"; then
        if echo "$sha256  $file.part" | sha256sum -c --status; then
          mv "$file.part" "$file"
          exit 0
        fi
        echo "pool-fetch: $url does not have the expected sha256 $sha256" >&2
      fi
    done
    rm -f "$file.part"
    echo "pool-fetch: could not fetch ${pool_path##*/} from any archive apt uses (tried ${mirrors[*]})" >&2
    exit 1
  ) || return 1
  echo "$file"
}

php_source_tarball() {
  pool_fetch "pool/main/p/php$php_line/$php_tarball" "$php_tarball_sha256" ||
    { echo "php-source: PHP $php_version cannot be built from source here" >&2; return 1; }
}
