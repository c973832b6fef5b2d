#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints: BENCH service_collect ratio=<our collection time / curl's, both with 4 in flight> target=1.5
# and, from a service whose play pages all fail (about three minutes):
#   BENCH sick_service_503_500_songs seconds=<time> target=60
#   BENCH sick_service_hang_500_songs seconds=<time> target=<from the single-try time>
#   BENCH sick_service_hang_12_songs seconds=<time> target=<from the single-try time>
# The round-by-round figures go to standard error. $1 is the build folder.
set -euo pipefail
build=${1:?build folder}
command -v curl > /dev/null || { echo "bench/service: curl is not installed" >&2; exit 1; }
"$build/bench/service/bench_service"
"$build/bench/service/bench_sick_service"
