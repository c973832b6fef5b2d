#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the regex benchmark figures; $1 is the build folder.
set -euo pipefail
"$1/bench/regex/bench_regex"
