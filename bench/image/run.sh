#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The avatar thumbnail of a 640 x 640 JPEG in process, against decoding the whole picture with
# libjpeg and point-sampling it to 56 x 56 (the plain way), medians of interleaved rounds. Prints
#   BENCH image_thumbnail ratio=<our time / the plain way's> target=1.00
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
compare="$build/bench/image/bench_image_thumbnail_compare"
picture="tests/data/image/avatar_640.jpg"

for built in "$program" "$hostile_writer" "$compare"; do
  [[ -x "$built" ]] || { echo "bench/image: $built is not built" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "bench/image: /usr/bin/time is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The thumbnail in process against a plain libjpeg decode of the whole picture and the same
# point sampling (see thumbnail_compare_main.cpp); medians of interleaved rounds.
"$compare" "$picture"
"$program" "$picture" "$work/ours.bmp"
size=$(stat -c %s "$work/ours.bmp")
[[ "$size" == 9462 ]] || { echo "bench/image: thumbnail is $size bytes, not 9462" >&2; exit 1; }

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
