#!/usr/bin/env bash
# Installs, through apt-get, whatever the builds and tests need and this machine
# lacks. Safe to run again: it installs only missing packages.
# usage: install-deps.sh [PACKAGE...]   (no package: what the builds and tests need)
set -euo pipefail
packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=(
  php-cli php-dev php-bz2 libbz2-dev bzip2   # the host, its headers, the real libbz2
  libxxhash-dev                               # the trailer's hash in libquorva and the command
  g++ make cmake libgtest-dev                 # both builds and the engine tests
  clang libclang-rt-14-dev                    # fuzz targets and sanitizers
  clang-format                                # the sources' layout check
  valgrind                                    # memory checks of the phpt suite
  php-parser                                  # gen_stub.php, which makes the arginfo from the stub
  acl attr                                    # tests that a replaced file keeps its access list and attributes
  strace                                      # tests that inject failing system calls into a child
  curl xz-utils zlib1g-dev                    # PHP's source, for the PHPs built to test on
  patchelf                                    # the packaged PHP CLIs, given a path to their own libraries
  gearman-job-server php-gearman              # the release pipeline example's job queue
  g++-mingw-w64-x86-64-posix wine64           # the engine cross-built for Windows and run under wine
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything needed is installed"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root (or install these packages yourself)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
