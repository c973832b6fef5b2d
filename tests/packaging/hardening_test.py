#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The built program carries the hardening of an optimised build, read from its ELF file.

So that a later change to the build flags cannot drop them unnoticed:
  immediate binding  BIND_NOW, or NOW in FLAGS            (-Wl,-z,now)
  read-only relocs   a GNU_RELRO segment                  (-Wl,-z,relro)
  PIE                type DYN with PIE in FLAGS_1
  stack protector    __stack_chk_fail among the imports   (-fstack-protector-strong)
  fortify            some __*_chk function imported      (-D_FORTIFY_SOURCE)
  control flow       IBT and SHSTK in the GNU properties of the program's own objects
                     (-fcf-protection), when the compiler has it. The linked program keeps the
                     property only when every input has it, the C library's start files
                     included, which some systems build without it; so the objects tell.
Exit status 77 means skipped (sanitizer builds, hardening off, an unoptimised build type).
"""

import argparse
import re
import shutil
import subprocess
import sys

SKIP = 77


def readelf(*args):
    return subprocess.run(["readelf", "--wide", *args], check=True, stdout=subprocess.PIPE, text=True).stdout


def failures_of(program, objects):
    failures = []
    dynamic = readelf("--dynamic", program)
    flags = re.search(r"\(FLAGS\)\s+(.*)", dynamic)
    flags_1 = re.search(r"\(FLAGS_1\)\s+(.*)", dynamic)
    if "(BIND_NOW)" not in dynamic and not (flags and "BIND_NOW" in flags.group(1)) \
            and not (flags_1 and re.search(r"\bNOW\b", flags_1.group(1))):
        failures.append("no immediate binding (BIND_NOW / FLAGS_1 NOW)")
    if not flags_1 or "PIE" not in flags_1.group(1):
        failures.append("not a position-independent executable (FLAGS_1 PIE)")
    if not re.search(r"Type:\s+DYN", readelf("--file-header", program)):
        failures.append("ELF type is not DYN")
    if "GNU_RELRO" not in readelf("--program-headers", program):
        failures.append("no GNU_RELRO segment")

    imported = set()
    for line in readelf("--dyn-syms", program).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[6] == "UND":
            imported.add(fields[7].split("@")[0])
    if "__stack_chk_fail" not in imported:
        failures.append("no stack protector (__stack_chk_fail not imported)")
    checked = sorted(name for name in imported if re.fullmatch(r"__\w+_chk", name) and name != "__stack_chk_fail")
    if not checked:
        failures.append("not fortified (no __*_chk function imported)")

    for path in objects:
        feature = re.search(r"x86 feature: (.*)", readelf("--notes", path))
        if not feature or "IBT" not in feature.group(1) or "SHSTK" not in feature.group(1):
            failures.append(f"no control-flow protection (IBT, SHSTK) in the GNU properties of {path}")
    return failures, checked


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--build-type", required=True)
    parser.add_argument("--hardening", required=True, help="ON or OFF, as configured")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("--control-flow-objects", nargs="*", default=[],
                        help="the program's own objects, when the compiler has -fcf-protection")
    args = parser.parse_args()

    if args.sanitized:
        print("skipped: sanitizer build")
        return SKIP
    if args.hardening.upper() in ("OFF", "0", "FALSE", "NO"):
        print("skipped: SONGSAVER_HARDENING is off")
        return SKIP
    if args.build_type not in ("Release", "RelWithDebInfo"):
        print(f"skipped: build type {args.build_type or '(none)'} is not hardened")
        return SKIP
    if shutil.which("readelf") is None:
        print("skipped: readelf is not installed")
        return SKIP

    failures, checked = failures_of(args.program, args.control_flow_objects)
    print("fortified imports:", " ".join(checked) or "(none)")
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
