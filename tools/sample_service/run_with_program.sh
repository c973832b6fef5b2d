#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: run_with_program.sh [--port PORT] [--ca DIR] PROGRAM [ARGUMENT...]
# Starts the sample service on 127.0.0.1:PORT (8443 unless given), its certificate from the
# sample authority in DIR (the service's own default, tools/sample_authority, which every
# program built for loopback trusts, unless given), waits until it listens,
# runs PROGRAM, and stops the service when PROGRAM ends, however it ends. Exits with
# PROGRAM's status. SAMPLE_SERVICE_ARGS, when set, adds options to the service's command line,
# e.g. SAMPLE_SERVICE_ARGS="--delay 0.05 --rate 2097152" to try the program on a far service.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

port=8443
authority=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --port) port=${2:?--port needs a port number}; shift 2 ;;
    --ca) authority=(--ca "${2:?--ca needs a folder}"); shift 2 ;;
    *) break ;;
  esac
done
if [[ $# -lt 1 ]]; then
  echo "usage: $0 [--port PORT] [--ca DIR] PROGRAM [ARGUMENT...]" >&2
  exit 2
fi

state=$(mktemp -d "${TMPDIR:-/tmp}/sample_run-XXXXXX") || exit 1
service_pid=
# shellcheck disable=SC2317  # reached through the EXIT trap
stop_service() {
  if [[ -n "$service_pid" ]] && kill -0 "$service_pid" 2>/dev/null; then
    kill "$service_pid" 2>/dev/null
    wait "$service_pid" 2>/dev/null
  fi
  rm -rf "$state"
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Only the ready line goes to a file; the service's errors reach the terminal.
# shellcheck disable=SC2086 # SAMPLE_SERVICE_ARGS holds several options
python3 "$here/sample_service.py" --host 127.0.0.1 --port "$port" --quiet "${authority[@]}" ${SAMPLE_SERVICE_ARGS:-} >"$state/out" &
service_pid=$!

# Making the key and the avatars takes a moment. Bounded (600 x 0.1 s) so that a service
# that neither starts nor dies cannot hang the caller.
for _ in $(seq 600); do
  grep -q '^listening on ' "$state/out" && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^listening on ' "$state/out"; then
  echo "run_with_program: the sample service did not start on 127.0.0.1:$port" >&2
  exit 1
fi
echo "sample service $(cat "$state/out")" >&2

"$@"
exit $?
