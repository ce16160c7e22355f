"""A plain static file server for the site of `make web` (`make run
VM=browser`): no special headers, nothing but the files. Prints the page's
address once it listens.

    python3 tools/web/serve.py --dir build/web [--port 8080] [--listen 127.0.0.1]
"""

import argparse
import contextlib
import functools
import http.server
import ipaddress
import os
import socket
import subprocess
import sys

MIME_TYPES = {".wasm": "application/wasm", ".mjs": "text/javascript", ".js": "text/javascript",
              ".elf": "application/octet-stream", ".svg": "image/svg+xml"}


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **MIME_TYPES}

    def log_message(self, *args):
        pass  # one line per request would bury the address


def url_host(address):
    """The address as a URL writes it: IPv6 in brackets."""
    try:
        return "[%s]" % address if ipaddress.ip_address(address).version == 6 else address
    except ValueError:
        return address


def make_server(directory, listen, port):
    family = socket.AF_INET6 if ":" in listen else socket.AF_INET

    class Server(http.server.ThreadingHTTPServer):
        address_family = family
        daemon_threads = True

    return Server((listen, port), functools.partial(Handler, directory=directory))


@contextlib.contextmanager
def served(directory):
    """This server on a free loopback port, in a process of its own, as
    `make run VM=browser` starts it; yields the page's URL."""
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--dir", directory,
                             "--port", "0"], stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        if "http://" not in line:
            raise RuntimeError("the file server did not start: %r" % line)
        yield line.split()[-1]
    finally:
        proc.terminate()
        proc.wait(10)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--dir", required=True, help="the site's folder")
    p.add_argument("--port", type=int, default=8080)
    p.add_argument("--listen", default="127.0.0.1")
    args = p.parse_args(argv)
    try:
        server = make_server(args.dir, args.listen, args.port)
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
    print("The machine runs in your browser: http://%s:%d/" % (url_host(shown), port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
