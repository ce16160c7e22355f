"""A plain static file server for the site of `make web` (`make run`): no
special headers, nothing but the files. Prints the page's address once it
listens, and opens it in a browser on request where a desktop is there.

    python3 tools/web/serve.py --dir build/web [--port 8080] [--listen 127.0.0.1]
        [--speed 1/4|1/2|1|2|4|max] [--open]

A connection waiting for its next request costs no thread: one thread
watches all of them and closes any that stays silent for --idle-seconds; a
request is answered by one of at most --threads workers. So idle or slow
clients can neither hold the server's threads nor grow them.
"""

import argparse
import concurrent.futures
import contextlib
import fractions
import functools
import http.server
import ipaddress
import os
import selectors
import socket
import subprocess
import sys
import threading
import time
import webbrowser

MIME_TYPES = {".wasm": "application/wasm", ".mjs": "text/javascript", ".js": "text/javascript",
              ".elf": "application/octet-stream", ".svg": "image/svg+xml"}
# How long a connection may stay silent, waiting or within a request, and
# how many requests are answered at once.
IDLE_SECONDS = 15
THREADS = 16


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **MIME_TYPES}
    protocol_version = "HTTP/1.1"  # keep-alive: the page loads a dozen files
    # Unbuffered reads: bytes past this request (a pipelined next one) stay
    # in the socket for the next turn instead of in a buffer dropped here.
    rbufsize = 0

    def log_message(self, *args):
        pass  # one line per request would bury the address

    def setup(self):
        self.timeout = self.server.idle_seconds  # every read within a request
        super().setup()

    def handle(self):
        # One request per turn; the server parks the connection for the next.
        self.handle_one_request()


class Server:
    """Accepts on one socket and parks connections in a selector until
    their next request arrives or their idle time runs out."""

    def __init__(self, directory, listen, port, idle_seconds=IDLE_SECONDS, threads=THREADS):
        family = socket.AF_INET6 if ":" in listen else socket.AF_INET
        self.socket = socket.create_server((listen, port), family=family, backlog=128)
        self.server_address = self.socket.getsockname()
        self.handler = functools.partial(Handler, directory=directory)
        self.idle_seconds = idle_seconds
        self.workers = concurrent.futures.ThreadPoolExecutor(max_workers=threads)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.socket, selectors.EVENT_READ)
        # Workers hand connections back through this list and wake the
        # selector through the pair.
        self.wake_read, self.wake_write = socket.socketpair()
        self.selector.register(self.wake_read, selectors.EVENT_READ)
        self.returned = []
        self.lock = threading.Lock()
        self.deadlines = {}  # parked connection -> when it is closed
        self.stopping = False

    def park(self, conn):
        self.deadlines[conn] = time.monotonic() + self.idle_seconds
        self.selector.register(conn, selectors.EVENT_READ)

    def serve(self, conn, address):
        keep = False
        try:
            handler = self.handler(conn, address, self)
            keep = not handler.close_connection
        except Exception:  # noqa: BLE001 - whatever went wrong, the connection is closed
            pass
        if not keep:
            close(conn)
            return
        with self.lock:
            self.returned.append(conn)
        with contextlib.suppress(OSError):
            self.wake_write.send(b"\0")

    def serve_forever(self):
        while not self.stopping:
            now = time.monotonic()
            wait = min(self.deadlines.values(), default=now + 1) - now
            for key, _ in self.selector.select(max(0.0, min(wait, 1.0))):
                s = key.fileobj
                if s is self.socket:
                    with contextlib.suppress(OSError):
                        self.park(self.socket.accept()[0])
                elif s is self.wake_read:
                    with contextlib.suppress(OSError):
                        s.recv(4096)
                    with self.lock:
                        back, self.returned = self.returned, []
                    for conn in back:
                        self.park(conn)
                else:
                    self.selector.unregister(s)
                    del self.deadlines[s]
                    try:
                        self.workers.submit(self.serve, s, s.getpeername())
                    except OSError:  # the peer is gone already
                        close(s)
            now = time.monotonic()
            for conn in [c for c, at in self.deadlines.items() if at <= now]:
                self.selector.unregister(conn)
                del self.deadlines[conn]
                close(conn)

    def server_close(self):
        self.stopping = True
        self.workers.shutdown(wait=False, cancel_futures=True)
        for conn in list(self.deadlines):
            close(conn)
        for s in (self.socket, self.wake_read, self.wake_write):
            s.close()


def close(conn):
    with contextlib.suppress(OSError):
        conn.shutdown(socket.SHUT_RDWR)
    conn.close()


def url_host(address):
    """The address as a URL writes it: IPv6 in brackets."""
    try:
        return "[%s]" % address if ipaddress.ip_address(address).version == 6 else address
    except ValueError:
        return address


def make_server(directory, listen, port, idle_seconds=IDLE_SECONDS, threads=THREADS):
    return Server(directory, listen, port, idle_seconds, threads)


def speed_query(speed):
    """The page's ?speed= for a SPEED of make run ("1/4" -> "?speed=0.25");
    none for the page's default pace."""
    if speed == "max":
        return "?speed=max"
    try:
        value = fractions.Fraction(speed)
    except (ValueError, ZeroDivisionError):
        value = 0
    if value <= 0:
        raise ValueError("SPEED=%s: a multiple of the base pace such as 1/4 or 2, or max" % speed)
    return "" if value == 1 else "?speed=%g" % float(value)


def has_desktop():
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


def start(directory, *options):
    """This server on a free loopback port, in a process of its own, as
    `make run` starts it: (the process, the page's URL)."""
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--dir", directory,
                             "--port", "0", *options], stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if "http://" not in line:
        proc.terminate()
        proc.wait(10)
        raise RuntimeError("the file server did not start: %r" % line)
    return proc, line.split()[-1]


@contextlib.contextmanager
def served(directory, *options):
    """start(), stopped when the block ends; yields the page's URL."""
    proc, url = start(directory, *options)
    try:
        yield url
    finally:
        proc.terminate()
        proc.wait(10)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--dir", required=True, help="the site's folder")
    p.add_argument("--port", type=int, default=8080)
    p.add_argument("--listen", default="127.0.0.1")
    p.add_argument("--idle-seconds", type=float, default=IDLE_SECONDS,
                   help="close a connection silent this long")
    p.add_argument("--threads", type=int, default=THREADS, help="requests answered at once")
    p.add_argument("--speed", default="1", help="the pace the page starts at")
    p.add_argument("--open", action="store_true",
                   help="open the page in a browser, where a desktop is there")
    args = p.parse_args(argv)
    try:
        query = speed_query(args.speed)
    except ValueError as err:
        print("serve: %s" % err, file=sys.stderr)
        return 2
    try:
        server = make_server(args.dir, args.listen, args.port, args.idle_seconds, args.threads)
    except OSError as err:
        print("serve: cannot listen on %s port %d: %s" % (args.listen, args.port, err.strerror),
              file=sys.stderr)
        return 1
    port = server.server_address[1]
    shown = args.listen
    if args.listen in ("0.0.0.0", "::"):
        print("serve: listening on every address: anyone who can reach port %d sees the page"
              % port)
        shown = socket.gethostname()
    url = "http://%s:%d/%s" % (url_host(shown), port, query)
    print("The machine runs in your browser: %s" % url, flush=True)
    print("COM1 is shown in the page's serial console, beside the screen. Ctrl-C stops the server.",
          flush=True)
    if args.open and has_desktop():
        # The browser's own start-up chatter would interleave with ours.
        threading.Thread(target=webbrowser.open, args=(url,), daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
