#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An HTTPS server on 127.0.0.1 that offers HTTP/2 through ALPN beside HTTP/1.1, to see which
protocol a client picks.

    python3 h2_server.py CERT.pem KEY.pem

Prints {"port": P} on stdout, then one line for each connection: {"alpn": NAME} once its
handshake succeeded, NAME being the protocol the client chose ("h2", "http/1.1", or null when it
sent no ALPN): what went on the wire, whatever the client says about itself; or
{"handshake_failed": REASON}, so that a reader waiting for a line is never left waiting. It speaks HTTP/1.1 only,
as Python has no HTTP/2 stack: a request is answered with 200, one Set-Cookie line and the body
"version=<HTTP version of the request line>", then the connection closes, so that each request
makes a handshake and a line of its own. A client that chose h2 gets its connection closed
without an answer. Exits when stdin ends.
"""

import json
import socket
import ssl
import sys
import threading

MaxHeadBytes = 65536
print_lock = threading.Lock()


def report(value):
    with print_lock:
        sys.stdout.write(json.dumps(value) + "\n")
        sys.stdout.flush()


def read_head(connection):
    head = b""
    while b"\r\n\r\n" not in head and len(head) < MaxHeadBytes:
        data = connection.recv(4096)
        if not data:
            break
        head += data
    return head


def serve(context, raw):
    try:
        connection = context.wrap_socket(raw, server_side=True)
    except (OSError, ssl.SSLError) as error:
        report({"handshake_failed": str(error)})
        raw.close()
        return
    try:
        with connection:
            chosen = connection.selected_alpn_protocol()
            report({"alpn": chosen})
            if chosen != "http/1.1":
                return
            request_line = read_head(connection).split(b"\r\n", 1)[0].decode("latin-1")
            version = request_line.rsplit("HTTP/", 1)[-1] if "HTTP/" in request_line else "?"
            body = ("version=" + version).encode("ascii", "replace")
            connection.sendall(b"HTTP/1.1 200 OK\r\nSet-Cookie: h2probe=1; path=/\r\n"
                               b"Content-Length: " + str(len(body)).encode() + b"\r\n"
                               b"Connection: close\r\n\r\n" + body)
    except (OSError, ssl.SSLError):
        pass  # a client that hung up


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: h2_server.py CERT.pem KEY.pem")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    context.set_alpn_protocols(["h2", "http/1.1"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    report({"port": listener.getsockname()[1]})

    def accept():
        while True:
            raw, _ = listener.accept()
            threading.Thread(target=serve, args=(context, raw), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
