#!/usr/bin/python3
"""Stand-in for the router's HTTP interface RCI.

Serves GET /rci/show/ip/policy/ and GET /rci/show/interface/ from the sandbox state file
(see router_state.py), read anew at every request, so a test can change a policy's mark while
the service runs. Every other path answers 404.

usage: rci_server.py [--address 127.0.0.1] [--port 79] [--state PATH]
"""

import argparse
import http.server
import json
import os
import sys
import urllib.parse

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import router_state  # noqa: E402

DOCUMENTS = {
    "/rci/show/ip/policy/": "policies",
    "/rci/show/interface/": "interfaces",
}


class RciHandler(http.server.BaseHTTPRequestHandler):
    state_file = None

    def do_GET(self):
        key = DOCUMENTS.get(urllib.parse.urlsplit(self.path).path)
        if key is None:
            self.answer(404, {"error": "no such document"})
            return
        self.answer(200, router_state.load(self.state_file)[key])

    def answer(self, status, document):
        body = json.dumps(document, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser(description="RCI stand-in")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=79)
    parser.add_argument("--state", default=router_state.state_path())
    args = parser.parse_args()

    RciHandler.state_file = args.state
    server = http.server.ThreadingHTTPServer((args.address, args.port), RciHandler)
    print(f"RCI stand-in on {args.address}:{args.port}, state {args.state}", file=sys.stderr,
          flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
