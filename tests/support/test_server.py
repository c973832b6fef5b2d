#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Recording HTTP/HTTPS server and HTTP proxy for the tests, on 127.0.0.1 only.

Started by tests/support/test_server.h (once per test program); it can be run by hand too:
    python3 test_server.py --ca tools/sample_authority
Into a temporary folder it issues, with `openssl`, a certificate for 127.0.0.1 and localhost
from the build's sample authority (tools/sample_ca.py), and three faulty ones; it opens seven
listeners on free ports and prints one JSON line on stdout:
    {"http": P, "https": P, "proxy": P, "control": P, "cert": PATH, "key": PATH,
     "https_self_signed": P, "https_wrong_name": P, "https_expired": P}
It exits when its stdin reaches end of file (the test program ended) and removes the folder.

Listeners
- http / https: answer each request from the script for its target (exact target first, then
  the path without query), or 200 "ok" when none is scripted. Keep-alive as HTTP/1.1 wants.
  https shows the sound certificate (cert, key).
- https_self_signed / https_wrong_name / https_expired: the same answers over a certificate
  with one fault each, which a client that checks certificates must refuse: one that vouches
  for itself only; one from the sample authority for 127.0.0.2 alone (inside the authority's
  name constraints, so only the name is wrong); one from the sample authority for 127.0.0.1
  whose validity ended before it began. Requests that get through are recorded with the
  listener's name.
- proxy: checks Proxy-Authorization when credentials are set (407 otherwise), then forwards a
  plain request (absolute form) or tunnels a CONNECT, to 127.0.0.1 only.
- control: one JSON command per connection, one JSON line back.

Every request that arrives on any listener is recorded exactly as it arrived: request line,
header lines in order (bytes, no line ends), body. All byte strings in the control protocol are
hex-encoded.

Control commands
  {"cmd": "script", "target": "/p", "reply": REPLY}    answer /p (and /p?...) with REPLY
  {"cmd": "requests"}  -> {"requests": [{"listener", "peer_port", "line", "headers": [..], "body",
                                          "arrived", "answered", "in_flight", "connections"}, ...]}
                       arrived / answered: the server's monotonic clock in seconds when the
                       request had been read / its answer had been sent (or the connection
                       given up; -1 while neither); in_flight: requests read and not yet
                       answered at its arrival, itself included; connections: client
                       connections open on the origin listeners at its arrival
  {"cmd": "clear"}                                     forget scripts and records
  {"cmd": "proxy_auth", "user": HEX, "password": HEX}  require these proxy credentials
  {"cmd": "proxy_auth"}                                require none
REPLY fields (all optional):
  status (200), reason (hex, "OK"), headers ([hex lines], each sent as is), body (hex),
  auto_length (true: add Content-Length unless a header line names it),
  delay_ms (wait before answering), silent (send nothing at all and keep the connection open
  until the client gives up), stall_after (send this many body bytes, then send nothing more
  until the client gives up), reset_after (send this many body bytes, then reset the
  connection; a body no longer than that is sent whole), ranges (answer "Range: bytes=N-"
  with 206, Content-Range and the body from N; If-Range is not looked at), range_shift (the
  206 starts this many bytes off N), range_headers ([hex lines] sent on a 206 in place of
  headers), drip_every_ms (send the body a byte at a time, this many milliseconds apart),
  cut_after (send this many body bytes, then end the connection in order: a FIN,
  not a reset, so the client surely reads the bytes sent before it sees the end), close (close
  the connection after the answer).
"""

import argparse
import base64
import json
import os
import select
import shutil
import socket
import socketserver
import ssl
import sys
import tempfile
import threading
import time
from urllib.parse import urlsplit

sys.dont_write_bytecode = True  # keep the source tree clean when run by the tests
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import sample_ca  # noqa: E402  (tools/, shared with the sample service)

MAX_LINE = 65536          # longest request or header line accepted
MAX_HEADER_LINES = 1000   # most header lines in one request
MAX_BODY = 64 * 1024 * 1024
STALL_POLL_SECONDS = 0.5  # how often a stalled answer looks whether the client has gone
RELAY_CHUNK = 65536
LOOPBACK_HOSTS = ("127.0.0.1", "localhost")

state_lock = threading.Lock()
scripts = {}
records = []
proxy_credentials = None  # bytes "user:password" or None
in_flight = 0             # origin requests read and not yet answered
open_connections = 0      # client connections open on the origin listeners


def record(listener, peer_port, line, headers, body):
    """Records a request as it arrived; gives the record, for answered()."""
    global in_flight
    with state_lock:
        if listener != "proxy":
            in_flight += 1
        entry = {"listener": listener, "peer_port": peer_port, "line": line.hex(),
                 "headers": [h.hex() for h in headers], "body": body.hex(),
                 "arrived": time.monotonic(), "answered": -1,
                 "in_flight": in_flight if listener != "proxy" else 0,
                 "connections": open_connections}
        records.append(entry)
        return entry


def answered(entry):
    """Notes that the request of an origin record has been answered (or given up)."""
    global in_flight
    with state_lock:
        if entry["answered"] < 0:
            entry["answered"] = time.monotonic()
            in_flight -= 1


def script_for(target):
    path = target.split(b"?", 1)[0]
    with state_lock:
        return scripts.get(target) or scripts.get(path)


class BadRequest(Exception):
    pass


def read_line(rfile):
    line = rfile.readline(MAX_LINE + 1)
    if len(line) > MAX_LINE:
        raise BadRequest("line too long")
    return line


def strip_eol(line):
    if line.endswith(b"\r\n"):
        return line[:-2]
    if line.endswith(b"\n"):
        return line[:-1]
    return line


def header_value(headers, name):
    for h in headers:
        key, sep, value = h.partition(b":")
        if sep and key.strip().lower() == name:
            return value.strip()
    return None


def read_request(rfile, wfile):
    """One request: (request line, [header lines], body) or None at end of connection."""
    line = read_line(rfile)
    while line in (b"\r\n", b"\n"):
        line = read_line(rfile)
    if not line:
        return None
    request_line = strip_eol(line)
    headers = []
    while True:
        line = read_line(rfile)
        if not line:
            raise BadRequest("connection ended inside the header")
        if line in (b"\r\n", b"\n"):
            break
        headers.append(strip_eol(line))
        if len(headers) > MAX_HEADER_LINES:
            raise BadRequest("too many header lines")
    if (header_value(headers, b"expect") or b"").lower() == b"100-continue":
        wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        wfile.flush()
    body = b""
    length = header_value(headers, b"content-length")
    if (header_value(headers, b"transfer-encoding") or b"").lower() == b"chunked":
        while True:
            size_line = read_line(rfile)
            size = int(strip_eol(size_line).split(b";")[0] or b"0", 16)
            if size == 0:
                while read_line(rfile) not in (b"\r\n", b"\n", b""):
                    pass
                break
            if len(body) + size > MAX_BODY:
                raise BadRequest("body too large")
            body += rfile.read(size)
            read_line(rfile)
    elif length is not None:
        size = int(length)
        if size < 0 or size > MAX_BODY:
            raise BadRequest("bad length")
        body = rfile.read(size)
    return request_line, headers, body


def wants_close(request_line, headers):
    connection = (header_value(headers, b"connection") or b"").lower()
    return connection == b"close" or request_line.endswith(b"HTTP/1.0")


def requested_start(request_headers):
    """N of a "Range: bytes=N-" request line, or None."""
    value = header_value(request_headers or [], b"range")
    if value is None or not value.startswith(b"bytes=") or not value.endswith(b"-"):
        return None
    digits = value[len(b"bytes="):-1]
    return int(digits) if digits.isdigit() else None


def send_reply(sock, wfile, method, reply, request_headers=None):
    """Sends a scripted answer; True when the connection may carry another request."""
    reply = reply or {}
    if reply.get("delay_ms"):
        time.sleep(reply["delay_ms"] / 1000.0)
    if reply.get("silent"):
        wait_until_client_leaves(sock)
        return False
    status = int(reply.get("status", 200))
    reason = bytes.fromhex(reply["reason"]) if "reason" in reply else b"OK"
    headers = [bytes.fromhex(h) for h in reply.get("headers", [])]
    body = bytes.fromhex(reply["body"]) if "body" in reply else (b"ok" if not reply else b"")
    start = requested_start(request_headers) if reply.get("ranges") else None
    if start is not None and start < len(body):
        first = max(0, start + int(reply.get("range_shift", 0)))
        status, reason = 206, b"Partial Content"
        if "range_headers" in reply:
            headers = [bytes.fromhex(h) for h in reply["range_headers"]]
        headers.append(b"Content-Range: bytes %d-%d/%d" % (first, len(body) - 1, len(body)))
        body = body[first:]
    if reply.get("auto_length", True) and header_value(headers, b"content-length") is None:
        headers.append(b"Content-Length: " + str(len(body)).encode())
    head = b"HTTP/1.1 " + str(status).encode() + b" " + reason + b"\r\n"
    head += b"".join(h + b"\r\n" for h in headers) + b"\r\n"
    if method == b"HEAD":
        body = b""
    if "reset_after" in reply and int(reply["reset_after"]) < len(body):
        wfile.write(head + body[:int(reply["reset_after"])])
        wfile.flush()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        return False
    if "cut_after" in reply:
        wfile.write(head + body[:int(reply["cut_after"])])
        wfile.flush()
        # A reset may throw away bytes the client has not read yet; a FIN comes after them.
        sock.shutdown(socket.SHUT_WR)
        return False
    if "stall_after" in reply:
        wfile.write(head + body[:int(reply["stall_after"])])
        wfile.flush()
        wait_until_client_leaves(sock)
        return False
    if reply.get("drip_every_ms"):
        wfile.write(head)
        wfile.flush()
        try:
            for index in range(len(body)):
                wfile.write(body[index:index + 1])
                wfile.flush()
                time.sleep(reply["drip_every_ms"] / 1000.0)
        except OSError:
            return False
        return not reply.get("close", False)
    # One write: a head and body sent apart wait on delayed acknowledgement.
    wfile.write(head + body)
    wfile.flush()
    return not reply.get("close", False)


def wait_until_client_leaves(sock):
    while True:
        readable, _, _ = select.select([sock], [], [], STALL_POLL_SECONDS)
        if readable:
            try:
                if not sock.recv(RELAY_CHUNK):
                    return
            except OSError:
                return


class OriginHandler(socketserver.StreamRequestHandler):
    disable_nagle_algorithm = True
    listener = "http"
    tls_context = None

    def setup(self):
        global open_connections
        if self.tls_context is not None:
            self.request = self.tls_context.wrap_socket(self.request, server_side=True)
            self.connection = self.request
        super().setup()
        # Counted once set up: a failed handshake raises before, and finish() is not called.
        with state_lock:
            open_connections += 1

    def finish(self):
        global open_connections
        with state_lock:
            open_connections -= 1
        try:
            super().finish()
        except OSError:
            pass

    def handle(self):
        entry = None
        try:
            while True:
                request = read_request(self.rfile, self.wfile)
                if request is None:
                    return
                request_line, headers, body = request
                entry = record(self.listener, self.client_address[1], request_line, headers, body)
                parts = request_line.split(b" ")
                method = parts[0]
                target = parts[1] if len(parts) > 1 else b"/"
                keep = send_reply(self.connection, self.wfile, method, script_for(target), headers)
                answered(entry)
                if not keep or wants_close(request_line, headers):
                    return
        except (BadRequest, ValueError):
            self.wfile.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        except (OSError, ssl.SSLError):
            return
        finally:
            if entry is not None:
                answered(entry)


class HttpsHandler(OriginHandler):
    listener = "https"


def faulty_handler(name, context):
    return type("FaultyHttpsHandler", (OriginHandler,), {"listener": name, "tls_context": context})


def relay(a, b):
    """Copies bytes both ways until either side closes."""
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [])
        for s in readable:
            try:
                data = s.recv(RELAY_CHUNK)
            except OSError:
                return
            if not data:
                return
            (b if s is a else a).sendall(data)


def read_response(rfile):
    """A whole response from the origin: head bytes and body bytes."""
    head = b""
    headers = []
    status_line = read_line(rfile)
    head += status_line
    while True:
        line = read_line(rfile)
        head += line
        if line in (b"\r\n", b"\n", b""):
            break
        headers.append(strip_eol(line))
    length = header_value(headers, b"content-length")
    body = rfile.read(int(length)) if length is not None else rfile.read()
    return head, body


class ProxyHandler(socketserver.StreamRequestHandler):
    disable_nagle_algorithm = True

    def handle(self):
        try:
            request = read_request(self.rfile, self.wfile)
            if request is None:
                return
            request_line, headers, body = request
            record("proxy", self.client_address[1], request_line, headers, body)
            with state_lock:
                expected = proxy_credentials
            if expected is not None:
                given = header_value(headers, b"proxy-authorization")
                if given != b"Basic " + base64.b64encode(expected):
                    self.wfile.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     b"Proxy-Authenticate: Basic realm=\"test\"\r\n"
                                     b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                    return
            method, target, _ = request_line.split(b" ", 2)
            if method == b"CONNECT":
                host, _, port = target.decode().rpartition(":")
                if host not in LOOPBACK_HOSTS:
                    raise BadRequest("not loopback")
                upstream = socket.create_connection(("127.0.0.1", int(port)))
                self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
                self.wfile.flush()
                with upstream:
                    relay(self.connection, upstream)
                return
            url = urlsplit(target.decode())
            if url.hostname not in LOOPBACK_HOSTS:
                raise BadRequest("not loopback")
            path = (url.path or "/") + ("?" + url.query if url.query else "")
            forwarded = [h for h in headers if not h.lower().startswith(b"proxy-")]
            with socket.create_connection(("127.0.0.1", url.port or 80)) as upstream:
                upstream.sendall(method + b" " + path.encode() + b" HTTP/1.1\r\n"
                                 + b"".join(h + b"\r\n" for h in forwarded) + b"\r\n" + body)
                head, answer = read_response(upstream.makefile("rb"))
            self.wfile.write(head + answer)
        except (BadRequest, ValueError):
            self.wfile.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        except OSError:
            return


class ControlHandler(socketserver.StreamRequestHandler):
    def handle(self):
        global proxy_credentials
        # Scripted bodies can be large; the control port is ours, so no line limit here.
        command = json.loads(self.rfile.readline())
        answer = {"ok": True}
        cmd = command.get("cmd")
        with state_lock:
            if cmd == "script":
                scripts[command["target"].encode()] = command.get("reply", {})
            elif cmd == "requests":
                answer["requests"] = [dict(r) for r in records]
            elif cmd == "clear":
                scripts.clear()
                records.clear()
            elif cmd == "proxy_auth":
                if "user" in command:
                    proxy_credentials = (bytes.fromhex(command["user"]) + b":"
                                         + bytes.fromhex(command.get("password", "")))
                else:
                    proxy_credentials = None
            else:
                answer = {"ok": False}
        self.wfile.write(json.dumps(answer).encode() + b"\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    # socketserver's backlog of 5 would drop some handshakes of a run that opens 16
    # connections at once, each tried again only a second later.
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # A client that refuses the throw-away certificate or drops the connection is what
        # several tests do on purpose; only a fault of the server itself is worth a traceback.
        if isinstance(sys.exc_info()[1], OSError):
            return
        super().handle_error(request, client_address)


def make_certificates(ca_dir, folder):
    """The sound certificate and the faulty ones, by listener name: (cert, key) each."""
    return {
        "https": sample_ca.issue(ca_dir, folder, "sound"),
        "https_self_signed": sample_ca.self_signed(folder, "self-signed"),
        "https_wrong_name": sample_ca.issue(ca_dir, folder, "wrong-name", alt_names="IP:127.0.0.2"),
        "https_expired": sample_ca.issue(ca_dir, folder, "expired", days=-1),
    }


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context


def serve(handler):
    server = Server(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser(description="Recording HTTP/HTTPS server and proxy for the tests.")
    parser.add_argument("--ca", required=True, metavar="DIR",
                        help="the build's sample authority (ca.pem, ca.key) that issues the certificates")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="songsaver-test-server-")
    try:
        try:
            certificates = make_certificates(args.ca, folder)
        except sample_ca.CertificateError as error:
            sys.exit(f"test_server: {error}")
        HttpsHandler.tls_context = tls_context(*certificates["https"])
        cert, key = certificates["https"]
        ports = {"http": serve(OriginHandler), "https": serve(HttpsHandler),
                 "proxy": serve(ProxyHandler), "control": serve(ControlHandler),
                 "cert": cert, "key": key}
        for name, (fault_cert, fault_key) in certificates.items():
            if name != "https":
                ports[name] = serve(faulty_handler(name, tls_context(fault_cert, fault_key)))
        sys.stdout.write(json.dumps(ports) + "\n")
        sys.stdout.flush()
        while sys.stdin.buffer.read(RELAY_CHUNK):
            pass
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    os._exit(0)


if __name__ == "__main__":
    main()
