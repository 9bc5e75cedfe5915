#!/usr/bin/python3
"""HTTPS server for the tests of outbound fetches.

Usage: https_server.py CERT KEY ROOT LOG [ADDRESS]. Listens on a free port of ADDRESS
(127.0.0.1 when not given), prints the port on one line, then serves until it is killed. Every request is appended to LOG as "GET <target>"
before it is answered; a client that leaves a streamed answer adds "gone <path>", a connection
without a TLS handshake "no handshake".

Routes:
  /files/<name>          the file ROOT/<name>, content type from its extension
  /gzip/<name>           the file gzip-compressed, only to a client that offers gzip (else 406)
  /status/<code>         that status with a short body
  /flaky/<n>/<name>      503 for the first n requests of this path, then the file
  /slow/<ms>/<name>      waits ms milliseconds before answering the file
  /truncated             200 announcing 1000 bytes, sends 10, closes
  /stall                 200 announcing 1000 bytes, sends 10, waits 10 s, closes
  /redirect?to=<target>  302 to target
  /chain/<n>             n redirects in a row, then 200 "end of chain"
  /large/<bytes>         that many bytes of the pattern i % 251
  /endless               the pattern without end, until the client leaves
  /echo-headers          the request's header lines as body
"""
import gzip
import http.server
import mimetypes
import os
import ssl
import sys
import threading
import time
import urllib.parse

CERT, KEY, ROOT, LOG = sys.argv[1:5]
ADDRESS = sys.argv[5] if len(sys.argv) > 5 else "127.0.0.1"
PATTERN = bytes(i % 251 for i in range(251 * 256))
log_lock = threading.Lock()
flaky_counts = {}


def log(line):
    with log_lock, open(LOG, "a", encoding="utf-8") as out:
        out.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="text/plain", extra=()):
        if status in (204, 304):
            body = b""  # these answers have no body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def answer_file(self, name):
        path = os.path.join(ROOT, name)
        if not os.path.isfile(path):
            self.answer(404, b"no such file\n")
            return
        with open(path, "rb") as f:
            body = f.read()
        self.answer(200, body, mimetypes.guess_type(name)[0] or "text/plain")

    def stream(self, total):
        # No length: the end of the answer is the end of the connection.
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if total is not None:
            self.send_header("Content-Length", str(total))
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        try:
            while total is None or sent < total:
                offset = sent % 251
                piece = PATTERN[offset:offset + 65536]
                if total is not None:
                    piece = piece[: total - sent]
                self.wfile.write(piece)
                sent += len(piece)
        except OSError:
            log("gone " + self.path)

    def do_GET(self):
        log("GET " + self.path)
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        route = parts[0]
        if route == "files":
            self.answer_file("/".join(parts[1:]))
        elif route == "gzip":
            if "gzip" not in self.headers.get("Accept-Encoding", ""):
                self.answer(406, b"gzip not offered\n")
                return
            with open(os.path.join(ROOT, parts[1]), "rb") as f:
                body = gzip.compress(f.read())
            self.answer(200, body, "text/plain", [("Content-Encoding", "gzip")])
        elif route == "status":
            self.answer(int(parts[1]), b"status " + parts[1].encode() + b"\n")
        elif route == "flaky":
            with log_lock:
                count = flaky_counts.get(url.path, 0)
                flaky_counts[url.path] = count + 1
            if count < int(parts[1]):
                self.answer(503, b"not yet\n")
            else:
                self.answer_file(parts[2])
        elif route == "slow":
            time.sleep(int(parts[1]) / 1000)
            self.answer_file(parts[2])
        elif route in ("truncated", "stall"):
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"A: https:/")
            self.wfile.flush()
            if route == "stall":
                time.sleep(10)
        elif route == "redirect":
            target = urllib.parse.parse_qs(url.query)["to"][0]
            self.answer(302, b"moved\n", extra=[("Location", target)])
        elif route == "chain":
            left = int(parts[1])
            if left == 0:
                self.answer(200, b"end of chain\n")
            else:
                self.answer(302, b"moved\n", extra=[("Location", "/chain/%d" % (left - 1))])
        elif route == "large":
            self.stream(int(parts[1]))
        elif route == "endless":
            self.stream(None)
        elif route == "echo-headers":
            self.answer(200, str(self.headers).encode())
        else:
            self.answer(404, b"no such route\n")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__((ADDRESS, 0), Handler)
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(CERT, KEY)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that refuses the
        # certificate or stalls holds up no one else.
        # A client that speaks no TLS at all is dropped after a while rather than waited for.
        request.settimeout(2)
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            log("no handshake")
            return
        request.settimeout(None)
        try:
            super().finish_request(request, client_address)
        finally:
            request.close()

    def handle_error(self, request, client_address):
        pass


server = Server()
print(server.server_address[1], flush=True)
server.serve_forever()
