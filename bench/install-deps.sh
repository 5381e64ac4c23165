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
  time                                                     # GNU time: each process's peak memory
)
exec bash "$(dirname "$0")/../scripts/install-deps.sh" "${packages[@]}"
