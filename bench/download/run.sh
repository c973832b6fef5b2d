#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints:
#   BENCH download_1gib time_ratio=<our wall time / curl's> target=1.2
#   BENCH download_1gib peak_growth_mib=<peak resident size over the idle footprint> target=32
# or fails with one line saying why it could not measure. The round-by-round figures go to standard error.
# $1 is the build folder; the downloads go to a fresh folder under $TMPDIR (or /tmp).
set -euo pipefail
build=${1:?build folder}
needed_mib=3072  # two copies of the 1 GiB stream at once, and room to spare for the others

command -v curl > /dev/null || { echo "bench/download: curl is not installed" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/songsaver-bench-download-XXXXXX")
trap 'rm -rf "$work"' EXIT

free_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
if (( free_mib < needed_mib )); then
  echo "bench/download: not measured, ${free_mib} MiB free in $work, ${needed_mib} MiB needed" >&2
  exit 1
fi
"$build/bench/download/bench_download" "$work"
