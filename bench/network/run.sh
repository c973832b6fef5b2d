#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The collection and the download on a slow network, against curl with as many transfers in
# flight (`curl -Z --parallel-max 4`), from the bundled sample service on loopback. Prints
#   BENCH network_collect ratio=<our time / curl's> target=1.15
#   BENCH network_collect speedup=<our time one request at a time / with four> target=3.5
#   BENCH network_download ratio=<our time / curl's> target=1.15
#   BENCH network_download speedup=<our time one song at a time / with four> target=3.5
#   BENCH jobs8_collect ratio=<our time / curl's, both with 8 in flight> target=1.15
#   BENCH jobs16_collect ratio=<our time / curl's, both with 16 in flight> target=1.15
#   BENCH sync_rerun ratio=<a whole re-run of demo500 into its full folder / the first run> target=0.10
#   BENCH rerun_500_requests requests=<requests of that re-run> target=51
#   BENCH collect_5000 ratio=<our collection of demo5000 / curl's> target=1.15
#   BENCH download_5000 ratio=<our download of its 5,000 songs / curl's> target=1.15
#   BENCH rerun_5000_requests requests=<requests of a whole re-run into its full folder> target=502
# (a speed-up is to be at least its target, a ratio at most), medians of rounds that take
# turns. The round-by-round figures and the download's peak memory go to standard error.
# Takes about fifteen minutes, most of it waiting on the service: the runs of one request at a
# time are slow on purpose.
# Usage: bench/network/run.sh <build folder>; the songs go to a fresh folder under $TMPDIR.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
program="$build/bench/network/bench_network"
needed_mib=400  # two copies of forty 4 MiB songs, or demo500's 250 MiB, and room to spare

[[ -x "$program" ]] || { echo "bench/network: $program is not built" >&2; exit 1; }
command -v curl > /dev/null || { echo "bench/network: curl is not installed" >&2; exit 1; }
status=0
"$program" collect || status=1

work=$(mktemp -d "${TMPDIR:-/tmp}/songsaver-bench-network-XXXXXX")
trap 'rm -rf "$work"' EXIT
free_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
if (( free_mib < needed_mib )); then
  echo "bench/network: downloads not measured, ${free_mib} MiB free in $work, ${needed_mib} MiB needed" >&2
  exit 1
fi
"$program" download "$work" || status=1
"$program" sync "$work" || status=1
"$program" scale "$work" || status=1
exit $status
