#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The collection and the download on a slow network, against curl with as many transfers in
# flight (`curl -Z --parallel-max 4`), from the bundled sample service on loopback. Prints
#   BENCH network_collect ratio=<our time / curl's> target=1.15
#   BENCH network_collect speedup=<our time one request at a time / with four> target=3.5
#   BENCH network_download ratio=<our time / curl's> target=1.15
#   BENCH network_download speedup=<our time one song at a time / with four> target=3.5
#   BENCH sync_rerun ratio=<a second download of demo500 into its full folder / the first> target=0.05
# (a speed-up is to be at least its target, a ratio at most). The round-by-round figures and
# the download's peak memory go to standard error. Takes about three minutes, most of it
# waiting on the service: the runs of one request at a time are slow on purpose.
# Usage: bench/network/run.sh <build folder>; the songs go to a fresh folder under $TMPDIR.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
program="$build/bench/network/bench_network"
needed_mib=400  # two copies of forty 4 MiB songs, or demo500's 250 MiB, and room to spare

[[ -x "$program" ]] || { echo "bench/network: $program is not built" >&2; exit 1; }
command -v curl > /dev/null || { echo "bench/network: curl is not installed" >&2; exit 1; }
"$program" collect

work=$(mktemp -d "${TMPDIR:-/tmp}/songsaver-bench-network-XXXXXX")
trap 'rm -rf "$work"' EXIT
free_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
if (( free_mib < needed_mib )); then
  echo "bench/network: download skipped, ${free_mib} MiB free in $work, ${needed_mib} MiB needed"
  exit 0
fi
"$program" download "$work"
"$program" sync "$work"
