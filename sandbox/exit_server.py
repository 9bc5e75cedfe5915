#!/usr/bin/python3
"""A tiny TCP server for the far side of one of the sandbox router's exits.

It listens on every address of its network namespace (IPv4 and IPv6) and answers each
connection with its own name and a line feed ("wan" or "vpn"), then closes it. Both exits
answer for the same destination addresses, so the answer tells which way a connection left
the router.

usage: exit_server.py NAME [--port 80]
"""

import argparse
import socket
import socketserver


class ExitHandler(socketserver.BaseRequestHandler):
    name = b""

    def handle(self):
        try:
            self.request.sendall(self.name + b"\n")
        except OSError:
            pass  # the client went away: nothing to tell it


class DualStackServer(socketserver.ThreadingTCPServer):
    address_family = socket.AF_INET6
    allow_reuse_address = True
    daemon_threads = True

    def server_bind(self):
        # One socket for both families: IPv4 clients arrive as ::ffff:a.b.c.d.
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def main():
    parser = argparse.ArgumentParser(description="answers every connection with its name")
    parser.add_argument("name")
    parser.add_argument("--port", type=int, default=80)
    args = parser.parse_args()
    ExitHandler.name = args.name.encode("ascii")
    with DualStackServer(("::", args.port), ExitHandler) as server:
        server.serve_forever()


if __name__ == "__main__":
    main()
