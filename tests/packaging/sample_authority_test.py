#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The committed sample authority's key is public, so its name constraints are all that keep a
sample build from trusting a certificate anyone made for a real host. Issues leaf certificates
from it with its own key (tools/sample_ca.py, as the sample service does) and has openssl verify
them the way a TLS client does: loopback names pass, every other name is refused."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def verify(ca_pem, leaf_pem, host=None, ip=None):
    command = ["openssl", "verify", "-purpose", "sslserver", "-CAfile", ca_pem]
    if host:
        command += ["-verify_hostname", host]
    if ip:
        command += ["-verify_ip", ip]
    done = subprocess.run(command + [leaf_pem], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


class SampleAuthority(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, ARGS.tools)
        import sample_ca  # noqa: E402  (tools/)
        cls.sample_ca = sample_ca
        cls.folder = tempfile.mkdtemp(prefix="songsaver-authority-")
        cls.ca_pem = os.path.join(ARGS.authority, "ca.pem")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_only_loopback_names_verify(self):
        # (subject alternative names, the name the client asks for, whether it verifies)
        cases = [
            ("IP:127.0.0.1", {"ip": "127.0.0.1"}, True),
            ("IP:127.45.6.7", {"ip": "127.45.6.7"}, True),
            ("DNS:localhost", {"host": "localhost"}, True),
            ("DNS:songs.example.test", {"host": "songs.example.test"}, False),
            ("DNS:localhost.example.test", {"host": "localhost.example.test"}, False),
            ("IP:192.0.2.10", {"ip": "192.0.2.10"}, False),
            ("IP:128.0.0.1", {"ip": "128.0.0.1"}, False),
            ("IP:::1", {"ip": "::1"}, False),
            # One forbidden name among allowed ones spoils the whole certificate.
            ("IP:127.0.0.1,DNS:songs.example.test", {"ip": "127.0.0.1"}, False),
        ]
        for number, (names, asked, verifies) in enumerate(cases):
            with self.subTest(names=names):
                leaf, _ = self.sample_ca.issue(ARGS.authority, self.folder, f"leaf{number}",
                                               alt_names=names)
                status, said = verify(self.ca_pem, leaf, **asked)
                if verifies:
                    self.assertEqual(0, status, said)
                else:
                    self.assertNotEqual(0, status, said)
                    self.assertIn("permitted subtree violation", said)

    def test_constraints_are_critical_and_the_authority_issues_no_further_authority(self):
        done = subprocess.run(["openssl", "x509", "-in", self.ca_pem, "-noout", "-text"],
                              capture_output=True, text=True, check=True)
        text = done.stdout
        self.assertIn("X509v3 Name Constraints: critical", text)
        self.assertIn("CA:TRUE, pathlen:0", text)
        self.assertNotIn("Excluded", text)
        permitted = text.split("Permitted:")[1].split("X509v3")[0].split()
        self.assertEqual(["IP:127.0.0.0/255.0.0.0", "DNS:localhost"], permitted)

    def test_the_authority_is_valid_for_decades_not_days(self):
        # A fixed certificate cannot be renewed per build: one that ran out would stop every
        # sample build and test at once. -checkend counts seconds from now.
        fifty_years = 50 * 365 * 24 * 3600
        done = subprocess.run(["openssl", "x509", "-in", self.ca_pem, "-noout",
                               "-checkend", str(fifty_years)], capture_output=True, text=True)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--authority", required=True, help="folder with ca.pem and ca.key")
    parser.add_argument("--tools", required=True, help="the checkout's tools/ folder")
    ARGS = parser.parse_args()
    unittest.main(argv=[sys.argv[0]], verbosity=2)
