#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints: BENCH cli_limit_rate_<n>_transfers deviation=<|rate / cap - 1|> target=0.1
#         BENCH cli_bar_20000_songs cpu_seconds=<seconds> target=1
#         BENCH cli_bar_redraw_20000_songs cpu_microseconds=<one redraw> target=100
set -euo pipefail
build=${1:?build folder}
QT_QPA_PLATFORM=offscreen "$build/bench/cli/bench_cli"
