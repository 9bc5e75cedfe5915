#!/usr/bin/python3
"""Carries TCP connections between the machine and the sandbox router through a Unix socket.

A path-named Unix socket belongs to no network namespace, so two of these relays bridge the
machine's loopback and the router's namespace without a link between the two:
    on the machine:  relay.py --listen tcp:127.0.0.1:2000 --connect unix:DIR/panel.sock
    in the router:   relay.py --listen unix:DIR/panel.sock --connect tcp:127.0.0.1:2000
A connection whose far side cannot be reached is closed at once.

usage: relay.py --listen ENDPOINT --connect ENDPOINT   (tcp:HOST:PORT or unix:PATH)
"""

import argparse
import os
import signal
import socket
import sys
import threading

BUFFER = 65536


def endpoint(text):
    kind, _, rest = text.partition(":")
    if kind == "unix" and rest:
        return socket.AF_UNIX, rest
    if kind == "tcp":
        host, _, port = rest.rpartition(":")
        if host and port.isdigit():
            return socket.AF_INET6 if ":" in host else socket.AF_INET, (host.strip("[]"), int(port))
    raise argparse.ArgumentTypeError(f"not tcp:HOST:PORT or unix:PATH: {text}")


def pump(source, sink):
    try:
        while data := source.recv(BUFFER):
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for sock, how in ((sink, socket.SHUT_WR), (source, socket.SHUT_RD)):
            try:
                sock.shutdown(how)
            except OSError:
                pass


def serve(client, target):
    with client:
        try:
            upstream = socket.socket(target[0], socket.SOCK_STREAM)
            upstream.settimeout(5)
            upstream.connect(target[1])
            upstream.settimeout(None)
        except OSError:
            return
        with upstream:
            back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
            back.start()
            pump(client, upstream)
            back.join()


def main():
    parser = argparse.ArgumentParser(description="TCP/Unix socket relay")
    parser.add_argument("--listen", type=endpoint, required=True)
    parser.add_argument("--connect", type=endpoint, required=True)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    family, address = args.listen
    server = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_UNIX:
        if os.path.exists(address):
            os.unlink(address)
    else:
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        server.bind(address)
    except OSError as error:
        print(f"relay.py: cannot listen on {address}: {error}", file=sys.stderr)
        return 1
    server.listen(16)
    while True:
        client, _ = server.accept()
        threading.Thread(target=serve, args=(client, args.connect), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
