#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints: BENCH http_<client> ratio=<client time / curl time> target=1.5
set -euo pipefail
build=${1:?build folder}
"$build/bench/http/bench_http"
