#!/usr/bin/env python3
"""Hostile and friendly clients of the web panel, for scripts/abuse-panel.sh.

Each sub-command is one client process, so that the measuring clients never wait behind the
attackers' event loop:

  poll    HOST PORT SOURCE COOKIE SECONDS OUT   a logged-in browser: GET /api/policies every
                                                200 ms on one keep-alive connection; one line
                                                "offset_ms answer_ms status" per request
  guess   HOST PORT SOURCE SECONDS OUT          32 parallel wrong passwords, in a loop
  login   HOST PORT SOURCE PASSWORD             one login; prints "status ms cookie"
  flood   HOST PORT SOURCE COOKIE OUT HELD      every other attack at once (see flood()); writes
                                                HELD once the idle and slow connections are all
                                                open and keeps them until SIGTERM; COOKIE is the
                                                session for the nested /save

Every result is written as JSON (or lines) to OUT. Nothing here judges: the shell does.
"""

import asyncio
import json
import resource
import signal
import socket
import sys
import threading
import time
import urllib.parse

# How long each client waits for an answer before it counts the request as unanswered.
ANSWER_TIMEOUT = 10.0
BURST_TIMEOUT = 15.0
GUESS_TIMEOUT = 5.0
LOGIN_TIMEOUT = 15.0
CHUNK = 64 * 1024


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


# ---------------------------------------------------------------------------------------------
# Blocking clients (poll, guess, login)


def connect(host, port, source, timeout=ANSWER_TIMEOUT):
    connection = socket.create_connection((host, port), timeout=timeout,
                                          source_address=(source, 0))
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return connection


def read_answer(connection):
    """Reads one whole answer; returns (status, head bytes, body bytes)."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(CHUNK)
        if not piece:
            raise ConnectionError("closed before the answer's head")
        data += piece
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1])
    length = 0
    chunked = False
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
        elif name.strip().lower() == b"transfer-encoding" and b"chunked" in value.lower():
            chunked = True
    if chunked:
        while not body.endswith(b"0\r\n\r\n"):
            piece = connection.recv(CHUNK)
            if not piece:
                raise ConnectionError("closed inside a chunked body")
            body += piece
    else:
        while len(body) < length:
            piece = connection.recv(CHUNK)
            if not piece:
                raise ConnectionError("closed inside the body")
            body += piece
    return status, head, body


def poll(host, port, source, cookie, seconds, out):
    """The administrator's open panel: one request every 200 ms, each timed from the moment
    it is sent (a reconnection counts in its time) to the last byte of its answer."""
    request = (f"GET /api/policies HTTP/1.1\r\nHost: {host}:{port}\r\n"
               f"Cookie: authenticated={cookie}\r\n\r\n").encode()
    start = time.monotonic()
    connection = None
    with open(out, "w") as results:
        while time.monotonic() - start < seconds:
            sent = time.monotonic()
            status = "none"
            try:
                if connection is None:
                    connection = connect(host, port, source)
                connection.sendall(request)
                code, head, _ = read_answer(connection)
                status = str(code)
                if b"connection: close" in head.lower():
                    connection.close()
                    connection = None
            except (OSError, ValueError, IndexError) as error:
                status = "error:" + type(error).__name__
                if connection is not None:
                    connection.close()
                connection = None
            done = time.monotonic()
            results.write(f"{(sent - start) * 1000:.0f} {(done - sent) * 1000:.1f} {status}\n")
            results.flush()
            time.sleep(max(0.0, 0.2 - (done - sent)))


def post_login(host, port, source, password, timeout):
    body = urllib.parse.urlencode({"password_key": password}).encode()
    request = (f"POST /login HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n"
               f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    with connect(host, port, source, timeout=timeout) as connection:
        connection.sendall(request)
        status, head, _ = read_answer(connection)
    cookie = ""
    for line in head.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"set-cookie" and value.strip().startswith(b"authenticated="):
            cookie = value.strip().split(b";")[0].split(b"=", 1)[1].decode()
    return status, cookie


def login(host, port, source, password):
    sent = time.monotonic()
    try:
        status, cookie = post_login(host, port, source, password, LOGIN_TIMEOUT)
    except (OSError, ValueError, IndexError) as error:
        status, cookie = "error:" + type(error).__name__, ""
    print(f"{status} {(time.monotonic() - sent) * 1000:.0f} {cookie or '-'}")


def guess(host, port, source, seconds, out, parallel=32):
    statuses = {}
    slowest = [0.0]
    lock = threading.Lock()
    deadline = time.monotonic() + seconds

    def guesser(number):
        attempt = 0
        while time.monotonic() < deadline:
            attempt += 1
            sent = time.monotonic()
            try:
                status, _ = post_login(host, port, source, f"wrong-{number}-{attempt}",
                                       GUESS_TIMEOUT)
                status = str(status)
            except (OSError, ValueError, IndexError) as error:
                status = "error:" + type(error).__name__
            took = time.monotonic() - sent
            with lock:
                statuses[status] = statuses.get(status, 0) + 1
                slowest[0] = max(slowest[0], took)

    threads = [threading.Thread(target=guesser, args=(n,)) for n in range(parallel)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    with open(out, "w") as results:
        json.dump({"statuses": statuses, "guesses": sum(statuses.values()),
                   "seconds": seconds, "slowest_ms": round(slowest[0] * 1000)}, results)


# ---------------------------------------------------------------------------------------------
# The flood: asyncio, one task per connection


async def open_from(host, port, source):
    return await asyncio.wait_for(
        asyncio.open_connection(host, port, local_addr=(source, 0)), ANSWER_TIMEOUT)


async def status_of(reader):
    """The status of the first answer, or how the connection ended without one."""
    try:
        line = await reader.readline()
    except (ConnectionError, OSError):
        return "reset"
    if not line:
        return "closed"
    try:
        return line.split()[1].decode()
    except IndexError:
        return "garbled"


async def send_pieces(writer, pieces):
    try:
        for piece in pieces:
            writer.write(piece)
            await writer.drain()
    except (ConnectionError, OSError):
        pass


async def exchange(host, port, source, head, pieces=(), wait=ANSWER_TIMEOUT):
    """Sends head and then pieces while it listens for the answer: a server that refuses a
    body answers before it has read it. Returns the answer's status or how it ended."""
    try:
        reader, writer = await open_from(host, port, source)
    except (OSError, asyncio.TimeoutError):
        return "no-connection"
    sender = asyncio.ensure_future(send_pieces(writer, [head, *pieces]))
    try:
        return await asyncio.wait_for(status_of(reader), wait)
    except asyncio.TimeoutError:
        return "no-answer"
    finally:
        sender.cancel()
        writer.transport.abort()


def repeated(unit, total):
    """total bytes of unit repeated, in chunks of about CHUNK bytes."""
    chunk = unit * (CHUNK // len(unit))
    whole, rest = divmod(total, len(chunk))
    for _ in range(whole):
        yield chunk
    yield (unit * (rest // len(unit) + 1))[:rest]


class Held:
    """Connections opened and left: counts those that the server ended."""

    def __init__(self):
        self.opened = 0
        self.failed = 0
        self.ended = 0
        self.answers = {}
        self.writers = []

    async def watch(self, reader):
        status = await status_of(reader)
        self.ended += 1
        if status not in ("closed", "reset"):
            self.answers[status] = self.answers.get(status, 0) + 1

    async def open(self, host, port, source, first=b""):
        try:
            reader, writer = await open_from(host, port, source)
        except (OSError, asyncio.TimeoutError):
            self.failed += 1
            return None
        self.opened += 1
        self.writers.append(writer)
        if first:
            writer.write(first)
        asyncio.ensure_future(self.watch(reader))
        return writer

    def report(self):
        return {"opened": self.opened, "failed": self.failed, "ended_by_server": self.ended,
                "answers": self.answers}

    def close(self):
        for writer in self.writers:
            writer.transport.abort()


async def open_many(held, count, host, port, source, first=b"", batch=100):
    for offset in range(0, count, batch):
        await asyncio.gather(*(held.open(host, port, source, first)
                               for _ in range(min(batch, count - offset))))


async def slow_sender(writer, stop):
    """One header line every 5 s, never the end of the head."""
    number = 0
    while not stop.is_set() and not writer.is_closing():
        try:
            await asyncio.wait_for(stop.wait(), 5)
        except asyncio.TimeoutError:
            pass
        number += 1
        try:
            writer.write(f"X-Slow-{number}: 1\r\n".encode())
            await writer.drain()
        except (ConnectionError, OSError):
            return


async def flood(host, port, source, prober, cookie, out, held_file):
    """Starts every burst, probe and held connection together; the bursts and probes end with
    their answers (or BURST_TIMEOUT), the held connections stay until SIGTERM. The held
    connections come from source; the bursts and probes from prober, since the server makes
    room for one address's new connections among that address's older ones, and the probes'
    answers are to be seen, not lost to the flood."""
    host_line = f"Host: {host}:{port}\r\n"
    session = f"Cookie: authenticated={cookie}\r\n"
    results = {}
    started = time.monotonic()

    async def timed(name, coroutine):
        began = time.monotonic()
        outcome = await coroutine
        results[name] = {"outcome": outcome, "ms": round((time.monotonic() - began) * 1000)}

    def post(path, length, extra=""):
        return (f"POST {path} HTTP/1.1\r\n{host_line}{extra}"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                f"Content-Length: {length}\r\n\r\n").encode()

    big = 10 * 1024 * 1024
    body32 = 32 * 1024 * 1024 - 1
    header_mib = 1024 * 1024
    nested = 4 * 1024 * 1024
    # Bodies, heads and a query that a router cannot afford to hold, all at once.
    bursts = [
        timed("login_10MiB_body", exchange(host, port, prober, post("/login", big),
                                           repeated(b"a&", big), wait=BURST_TIMEOUT)),
        *(timed(f"body_32MiB_{n}", exchange(host, port, prober,
                                            post("/login" if n % 2 else "/save", body32),
                                            repeated(b"a&", body32), wait=BURST_TIMEOUT))
          for n in range(6)),
        *(timed(f"headers_1MiB_{n}", exchange(
            host, port, prober, f"GET /login HTTP/1.1\r\n{host_line}".encode(),
            [*repeated(b"a:b\r\n", header_mib), b"\r\n"], wait=BURST_TIMEOUT))
          for n in range(4)),
        timed("query_1MB", exchange(
            host, port, prober,
            b"GET /login?" + b"q" * 1_000_000 + f" HTTP/1.1\r\n{host_line}\r\n".encode(),
            wait=BURST_TIMEOUT)),
        timed("save_4MiB_nested", exchange(host, port, prober, post("/save", nested, session),
                                           repeated(b"[", nested), wait=BURST_TIMEOUT)),
    ]
    # Requests whose answers are fixed: the panel page never without a session, an answer to
    # every malformed request, 413 for a body over the limit.
    probes = {
        "assets_dotdot_index": f"GET /assets/%2e%2e/index.html HTTP/1.1\r\n{host_line}\r\n",
        "assets_dotdot_dir": f"GET /assets/%2e%2e/ HTTP/1.1\r\n{host_line}\r\n",
        "malformed_request_line": "GARBAGE\r\n\r\n",
        "malformed_header": f"GET /login HTTP/1.1\r\n{host_line}no colon here\r\n\r\n",
        "malformed_length": f"POST /login HTTP/1.1\r\n{host_line}Content-Length: x1\r\n\r\n",
        "malformed_percent": f"GET /assets/%zz HTTP/1.1\r\n{host_line}\r\n",
        "body_over_limit": None,
    }
    probe_tasks = []
    for name, request in probes.items():
        if request is None:
            head = post("/login", 16 * 1024 + 1)
            probe_tasks.append(timed(name, exchange(host, port, prober, head,
                                                    repeated(b"a", 16 * 1024 + 1))))
        else:
            probe_tasks.append(timed(name, exchange(host, port, prober, request.encode())))

    idle = Held()
    slow = Held()
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)

    async def holders():
        await open_many(idle, 1020, host, port, source)
        results["idle_1020_open_ms"] = round((time.monotonic() - started) * 1000)
        await open_many(idle, 3000, host, port, source)
        slow_head = f"GET /login HTTP/1.1\r\n{host_line}".encode()
        await open_many(slow, 500, host, port, source, slow_head)
        for writer in slow.writers:
            asyncio.ensure_future(slow_sender(writer, stop))
        results["held_open_ms"] = round((time.monotonic() - started) * 1000)
        with open(held_file, "w") as marker:
            marker.write(f"{idle.opened} {slow.opened}\n")

    await asyncio.gather(holders(), *bursts, *probe_tasks)
    await stop.wait()
    results["idle"] = idle.report()
    results["slow"] = slow.report()
    idle.close()
    slow.close()
    with open(out, "w") as report:
        json.dump(results, report, indent=1, sort_keys=True)


def main(argv):
    raise_descriptor_limit()
    command, args = argv[1], argv[2:]
    if command == "poll":
        host, port, source, cookie, seconds, out = args
        poll(host, int(port), source, cookie, float(seconds), out)
    elif command == "guess":
        host, port, source, seconds, out = args
        guess(host, int(port), source, float(seconds), out)
    elif command == "login":
        host, port, source, password = args
        login(host, int(port), source, password)
    elif command == "flood":
        host, port, source, prober, cookie, out, held_file = args
        asyncio.run(flood(host, int(port), source, prober, cookie, out, held_file))
    else:
        sys.exit(f"abuse_panel.py: unknown command {command!r}")


if __name__ == "__main__":
    main(sys.argv)
