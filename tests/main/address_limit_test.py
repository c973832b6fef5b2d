#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The command line saves a 500-song user under a 300 MB address-space limit.

A limit on address space (ulimit -v, a service manager's MemoryLimit, a small container) counts
what malloc reserves, not what it uses: each malloc arena reserves 64 MiB, so with an arena per
busy thread the reservations alone pass the limit and every later allocation fails and is
retried. The program keeps to two arenas; this test runs it as a user would, under prlimit,
against the sample service, and checks that the run ends well with every song saved.

The program talks to the host compiled into it (127.0.0.1:<port>). So that the port is ours
alone, the sample service and the program run in a network namespace of their own (unshare
-rn), whose loopback only they use. Exit status 77 means skipped.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
ADDRESS_LIMIT = 300_000_000
USER = "demo500"
SONGS = 500


def inside(args):
    """In the namespace: loopback up, the service on the program's port, then the run."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    service = subprocess.Popen(
        [sys.executable, args.service, "--port", str(args.port), "--quiet", "--ca", args.ca],
        stdout=subprocess.PIPE, text=True)
    try:
        for line in service.stdout:
            if line.startswith("listening on "):
                break
        else:
            print("the sample service did not start", file=sys.stderr)
            return 1
        run = subprocess.run(["prlimit", f"--as={ADDRESS_LIMIT}", "--", args.program,
                              "--uid", USER, "--folder", args.folder],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(run.stdout[-4000:])
        return run.returncode
    finally:
        service.terminate()
        service.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--service", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--host", required=True, help="the service host compiled into the program")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--inside", action="store_true")
    parser.add_argument("--port", type=int)
    parser.add_argument("--folder")
    args = parser.parse_args()
    if args.inside:
        return inside(args)

    if args.sanitized:
        print("skipped: the sanitizers reserve terabytes of address space")
        return SKIP
    host, _, port = args.host.partition(":")
    if host != "127.0.0.1" or not port.isdigit():
        print(f"skipped: the program's service host {args.host} is not 127.0.0.1:<port>")
        return SKIP
    for tool in ("unshare", "prlimit", "ip"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return SKIP
    if subprocess.run(["unshare", "-rn", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("skipped: no user and network namespaces here")
        return SKIP

    with tempfile.TemporaryDirectory(prefix="songsaver-address-limit-") as work:
        folder = os.path.join(work, "songs")
        run = subprocess.run(["unshare", "-rn", sys.executable, os.path.abspath(__file__), "--inside",
                              "--program", args.program, "--service", args.service, "--ca", args.ca,
                              "--host", args.host, "--port", port, "--folder", folder])
        saved = sorted(name for name in os.listdir(folder) if name.endswith(".m4a")) \
            if os.path.isdir(folder) else []
        failures = []
        if run.returncode != 0:
            failures.append(f"the run ended with status {run.returncode}, not 0")
        if len(saved) != SONGS:
            failures.append(f"{len(saved)} song files saved, not {SONGS}")
        for failure in failures:
            print(f"FAIL: {failure}")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
