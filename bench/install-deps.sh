#!/usr/bin/env bash
# Installs through apt-get what the benchmark needs and this machine lacks: the
# build's own needs, the peer tools it compares against, gnuplot for the plots,
# Google Benchmark, and GNU time. Safe to run again.
set -euo pipefail
packages=(
  php-cli php-dev libbz2-dev g++ make cmake libgtest-dev   # the release build of the module
  libbenchmark-dev                                         # the microbenchmarks
  python3                                                  # the measuring and reporting scripts
  xdelta3 zstd bzip2                                       # the peers
  gnuplot-nox                                              # the plots
  dpkg-dev                                                 # dpkg-deb, for the Debian corpus
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "bench: everything needed is installed"
  exit 0
fi
echo "bench: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "bench: run as root (or install these packages yourself)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "bench: installed"
