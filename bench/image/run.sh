#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The avatar thumbnail against ImageMagick, both as whole processes that read a 640 x 640 JPEG
# and write a 56 x 56 BMP (ImageMagick: `convert in.jpg -sample 56x56! out.bmp`, the same
# point sampling), both measured in CPU time. Prints
#   BENCH image_thumbnail ratio=<our time / ImageMagick's time> target=<ratio to stay at or below>
# Then the hostile avatars (written by bench_image_hostile_pictures, each at most 100 KB): each
# one made into the 56 x 56 thumbnail as the program does, in a process of its own, and the worst
# CPU time (user + system) and the worst peak resident memory over all of them:
#   BENCH image_hostile_cpu_s worst=<seconds> target=0.5
#   BENCH image_hostile_peak_mib worst=<MiB> target=128
# Usage: bench/image/run.sh <build folder>
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/../.."
program="$build/bench/image/bench_image_thumbnail"
hostile_writer="$build/bench/image/bench_image_hostile_pictures"
picture="tests/data/image/avatar_640.jpg"
runs=30      # each side; enough for a steady figure on a shared machine
target=1.00  # ours should be no slower than the general-purpose tool

for built in "$program" "$hostile_writer"; do
  [[ -x "$built" ]] || { echo "bench/image: $built is not built" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "bench/image: /usr/bin/time is not installed" >&2; exit 1; }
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

# The hostile avatars. A user-interface thread that decodes one must not stall for long nor
# take much memory: half a second and 128 MiB at the most.
cpu_target=0.5
memory_target=128
"$hostile_writer" "$work/hostile" > /dev/null
worst_cpu=0
worst_kib=0
for picture in "$work"/hostile/*; do
  # %U %S: user and system CPU seconds; %M: the peak resident set in KiB.
  read -r user system kib < <(/usr/bin/time -f '%U %S %M' "$program" "$picture" "$work/hostile.bmp" 2>&1 >/dev/null)
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  printf 'bench/image: %-36s %6s s %6d KiB %5d bytes out\n' "$(basename "$picture")" "$cpu" "$kib" \
    "$(stat -c %s "$work/hostile.bmp")" >&2
  worst_cpu=$(awk -v a="$worst_cpu" -v b="$cpu" 'BEGIN { print (b > a ? b : a) }')
  (( kib > worst_kib )) && worst_kib=$kib
done
echo "BENCH image_hostile_cpu_s worst=$worst_cpu target=$cpu_target"
awk -v kib="$worst_kib" -v target="$memory_target" \
  'BEGIN { printf "BENCH image_hostile_peak_mib worst=%.1f target=%d\n", kib / 1024, target }'
