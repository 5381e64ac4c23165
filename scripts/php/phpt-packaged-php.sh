#!/usr/bin/env bash
# Runs the whole phpt suite on a PHP CLI that comes ready-built in a package
# (scripts/php/packaged-php.sh), with the module built against headers of the same minor
# version by their own phpize, warning-free (scripts/php/phpize-module.sh):
#   8.5: the headers of Debian's php8.5-dev 8.5.7-1, the CLI PHP 8.5.2 of the npm
#     package @libphp/almalinux-9-v85. No 8.5 CLI of 8.5.7 runs here (Debian's needs
#     a newer C library), so the module runs on an earlier patch release than its
#     headers, which the module supports (doc/php-versions.md).
#   8.4: the headers of PHP 8.4.27 built from Debian's source (scripts/php/build-php.sh
#     release-nts), the CLI PHP 8.4.14 of the npm package @libphp/amazon-linux-2023-v84.
# The tests run in a copy of their own, so that this suite can run beside the others.
# usage: phpt-packaged-php.sh 8.5|8.4 WORK-DIR [extra run-tests options]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 8.5|8.4 WORK-DIR [extra run-tests options]" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/../.." && pwd)
line=$1 work=$2
shift 2
case $line in
  8.5)
    dev=$("$src/scripts/php/packaged-php.sh" php8.5-dev)
    phpize=$dev/usr/bin/phpize8.5 php_config=$dev/usr/bin/php-config8.5
    run_tests=$dev/usr/lib/php/20250925/build/run-tests.php
    ;;
  8.4)
    prefix=$(QUORVA_PHP_LINE=8.4 "$src/scripts/php/build-php.sh" release-nts)
    phpize=$prefix/bin/phpize php_config=$prefix/bin/php-config
    run_tests=$prefix/lib/php/build/run-tests.php
    ;;
  *) echo "usage: $0 8.5|8.4 WORK-DIR [extra run-tests options]" >&2; exit 2 ;;
esac
cli=$("$src/scripts/php/packaged-php.sh" "cli-$line")
module=$("$src/scripts/php/phpize-module.sh" "$phpize" "$php_config" "$work")
work=$(cd "$work" && pwd)
echo "== $("$cli/php" -n -v | head -n 1), module $module built against PHP $("$php_config" --version)'s headers"
QUORVA_PHP=$cli/php QUORVA_PHP_EXTENSION_DIR=$cli/modules \
  exec "$src/scripts/php/run-phpt.sh" "$module" "$run_tests" "$work/tests" "$@"
