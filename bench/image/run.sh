#!/usr/bin/env bash
# The avatar thumbnail against ImageMagick, both as whole processes that read a 640 x 640 JPEG
# and write a 56 x 56 BMP (ImageMagick: `convert in.jpg -sample 56x56! out.bmp`, the same
# point sampling), both measured in CPU time. Prints
#   BENCH image_thumbnail ratio=<our time / ImageMagick's time> target=<ratio to stay at or below>
# Usage: bench/image/run.sh <build folder>
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/../.."
program="$build/bench/image/bench_image_thumbnail"
picture="tests/data/image/avatar_640.jpg"
runs=30      # each side; enough for a steady figure on a shared machine
target=1.00  # ours should be no slower than the general-purpose tool

[[ -x "$program" ]] || { echo "bench/image: $program is not built" >&2; exit 1; }
command -v convert > /dev/null || { echo "bench/image: ImageMagick's convert is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# CPU seconds (user + system) that $runs runs of the command take. CPU time rather than wall
# time, because the machine is shared and waiting for a core says nothing about either side.
time_runs() {
  local TIMEFORMAT='%U %S'
  local spent
  spent=$( { time (for ((i = 0; i < runs; i++)); do "$@" > /dev/null; done) ; } 2>&1 )
  awk -v spent="$spent" 'BEGIN { split(spent, t, " "); printf "%.6f\n", t[1] + t[2] }'
}

# One untimed run each, so that neither side pays for a cold file cache.
"$program" "$picture" "$work/ours.bmp"
convert "$picture" -sample '56x56!' "$work/theirs.bmp"

ours=$(time_runs "$program" "$picture" "$work/ours.bmp")
theirs=$(time_runs convert "$picture" -sample '56x56!' "$work/theirs.bmp")
size=$(stat -c %s "$work/ours.bmp")
[[ "$size" == 9462 ]] || { echo "bench/image: thumbnail is $size bytes, not 9462" >&2; exit 1; }
awk -v ours="$ours" -v theirs="$theirs" -v target="$target" \
  'BEGIN { printf "BENCH image_thumbnail ratio=%.3f target=%.2f\n", ours / theirs, target }'
