#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The JSON document on hostile homepage answers. Prints
#   BENCH json_peak_ratio ratio=<peak memory growth / answer size> target=<ratio to stay at or below>
#   BENCH json_delete_20k seconds=<time to delete 20000 members one by one> target=<seconds>
# The peak ratio: a 16 MiB answer {"data":{"ugclist":[0,0,...]}} goes through the song
# collection's reads (Parse, the sub-document of data, its sub-document of ugclist, a few
# songs) in a process of its own. The growth is the process's peak resident set (VmHWM, reset
# through /proc/self/clear_refs once the answer text is built) less its resident set just
# before Parse, so it counts everything the reads allocate and touch, the allocator's own
# overhead included, and not the answer text itself.
# Usage: bench/json/run.sh <build folder>
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
program="$build/bench/json/bench_json"
megabytes=16     # the size of answer the memory target was set for
members=20000    # deletions whose time was quadratic in the member count
peak_target=10
delete_target=0.10

[[ -x "$program" ]] || { echo "bench/json: $program is not built" >&2; exit 1; }

ratio=$("$program" peak "$megabytes")
seconds=$("$program" delete "$members")
printf 'BENCH json_peak_ratio ratio=%.2f target=%d\n' "$ratio" "$peak_target"
printf 'BENCH json_delete_20k seconds=%.4f target=%.2f\n' "$seconds" "$delete_target"
