#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark verdict: which BENCH lines count as missed targets."""

import os
import subprocess
import sys
import unittest

VERDICT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "verdict.py")


def verdict(text):
    done = subprocess.run([sys.executable, VERDICT], input=text, capture_output=True, text=True, check=False)
    return done.returncode, [line for line in done.stdout.splitlines() if line]


class Verdict(unittest.TestCase):
    def test_each_line_against_its_target(self):
        cases = [
            # (line, missed)
            ("BENCH a ratio=1.15 target=1.15", False),
            ("BENCH a ratio=1.16 target=1.15", True),
            ("BENCH a seconds=0.60 target=0.5", True),
            ("BENCH a requests=502 target=502", False),
            ("BENCH a requests=503 target=502", True),
            ("BENCH a speedup=3.5 target=3.5", False),
            ("BENCH a speedup=3.4 target=3.5", True),
            ("BENCH a ratio=nan target=1", True),
            ("BENCH a ratio=fast target=1", True),
            ("BENCH a ratio=1", True),
        ]
        for line, missed in cases:
            with self.subTest(line=line):
                status, misses = verdict(line + "\n")
                self.assertEqual(status, 1 if missed else 0)
                self.assertEqual(len(misses), 1 if missed else 0)

    def test_other_output_is_not_judged(self):
        status, misses = verdict("bench_network: round 1: ours 2.0 s\n\nBENCH a ratio=0.9 target=1\n")
        self.assertEqual((status, misses), (0, []))

    def test_every_miss_is_listed(self):
        status, misses = verdict("BENCH a ratio=2 target=1\nBENCH b ratio=0.5 target=1\nBENCH c speedup=1 target=3\n")
        self.assertEqual(status, 1)
        self.assertEqual([miss.split()[0] for miss in misses], ["a", "c"])


if __name__ == "__main__":
    unittest.main()
