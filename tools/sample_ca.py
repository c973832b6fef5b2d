# SPDX-License-Identifier: MIT
"""Server certificates for the loopback servers (the sample service, the test and bench servers),
issued by the sample authority (tools/sample_authority: ca.pem and ca.key). A program built for
loopback trusts that authority, so these servers are checked like any other host.

Standard library only, plus the openssl command-line tool.
"""

import os
import secrets
import subprocess

LoopbackNames = "IP:127.0.0.1,DNS:localhost"
# A leaf lives as long as the server that made it; two days leave room for a long run.
LeafDays = 2


class CertificateError(Exception):
    pass


def _openssl(arguments, what):
    try:
        done = subprocess.run(["openssl", *arguments], capture_output=True, text=True)
    except FileNotFoundError:
        raise CertificateError("'openssl' is missing; scripts/install-deps installs it") from None
    if done.returncode != 0:
        raise CertificateError(f"{what} failed:\n{done.stderr}")


def authority_files(ca_dir):
    """The authority's certificate and key; CertificateError when the folder lacks them."""
    cert = os.path.join(ca_dir, "ca.pem")
    key = os.path.join(ca_dir, "ca.key")
    if not (os.path.isfile(cert) and os.path.isfile(key)):
        raise CertificateError(
            f"no sample authority in {ca_dir} (ca.pem, ca.key); the checkout's own is "
            "tools/sample_authority")
    return cert, key


def _new_key_and_request(folder, stem, common_name):
    key = os.path.join(folder, stem + ".key")
    request = os.path.join(folder, stem + ".csr")
    _openssl(["req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-subj", "/CN=" + common_name, "-keyout", key, "-out", request], "making a key")
    return key, request


def issue(ca_dir, folder, stem, alt_names=LoopbackNames, days=LeafDays):
    """A server certificate for alt_names signed by the authority in ca_dir, written to
    folder/STEM.pem and folder/STEM.key. days -1 gives one that has already expired (its
    end lies before its start), every other part of it sound. Gives (cert, key)."""
    ca_cert, ca_key = authority_files(ca_dir)
    # The common name is no host name, so only the alternative names say where it is valid.
    key, request = _new_key_and_request(folder, stem, "SongSaver loopback test server")
    extensions = os.path.join(folder, stem + ".ext")
    with open(extensions, "w", encoding="ascii") as f:
        f.write(f"subjectAltName={alt_names}\n"
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    cert = os.path.join(folder, stem + ".pem")
    # A random serial, so that no serial file is written beside the authority.
    _openssl(["x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key,
              "-set_serial", "0x" + secrets.token_hex(16), "-days", str(days), "-sha256",
              "-extfile", extensions, "-out", cert], "signing a certificate")
    return cert, key


def self_signed(folder, stem, alt_names=LoopbackNames):
    """A certificate for alt_names that vouches for itself alone. Gives (cert, key)."""
    key = os.path.join(folder, stem + ".key")
    cert = os.path.join(folder, stem + ".pem")
    _openssl(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-days", str(LeafDays), "-subj", "/CN=SongSaver self-signed test server",
              "-addext", f"subjectAltName={alt_names}", "-keyout", key, "-out", cert],
             "making a self-signed certificate")
    return cert, key
