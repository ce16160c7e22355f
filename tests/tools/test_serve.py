"""tools/web/serve.py, the site's file server: its files with the types
browsers insist on, keep-alive, and bounds that idle clients cannot pass:
200 silent connections hold no thread, leave the page answering, and are
closed once their idle time is up."""
# ctest-timeout: 120

import http.client
import os
import socket
import tempfile
import time

import pytest

from web.serve import THREADS, start

IDLE_SECONDS = 2
IDLE_SOCKETS = 200
FILES = {"index.html": (b"<!doctype html><title>t</title>\n", "text/html"),
         "vm.wasm": (b"\0asm\1\0\0\0", "application/wasm"),
         "app.js": (b"export {};\n", "text/javascript"),
         "kernel.elf": (b"\x7fELF" + bytes(60), "application/octet-stream")}


@pytest.fixture()
def server():
    with tempfile.TemporaryDirectory() as site:
        for name, (data, _) in FILES.items():
            with open(os.path.join(site, name), "wb") as f:
                f.write(data)
        proc, url = start(site, "--idle-seconds", str(IDLE_SECONDS))
        try:
            yield proc, int(url.rstrip("/").rsplit(":", 1)[1])
        finally:
            proc.terminate()
            proc.wait(10)


def threads(proc):
    with open("/proc/%d/status" % proc.pid) as f:
        return int(next(line for line in f if line.startswith("Threads:")).split()[1])


def test_files_types_and_keep_alive(server):
    _, port = server
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    for name, (data, kind) in FILES.items():  # all on one connection
        conn.request("GET", "/" + name)
        r = conn.getresponse()
        assert (r.status, r.read(), r.getheader("Content-Type")) == (200, data, kind), name
    conn.request("GET", "/absent")
    r = conn.getresponse()
    r.read()
    assert r.status == 404
    # Two requests in one write: the second is answered too, not lost in a buffer.
    conn.close()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET /app.js HTTP/1.1\r\nHost: x\r\n\r\n" * 2)
        got = b""
        while got.count(b"export {};") < 2:
            chunk = s.recv(4096)
            assert chunk, "closed after %r" % got
            got += chunk
        assert got.count(b"200 OK") == 2


def test_idle_sockets_hold_no_threads_and_are_closed(server):
    proc, port = server
    before = threads(proc)
    idle = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(IDLE_SOCKETS)]
    # One more sends half a request and stops: it too is dropped in time.
    slow = socket.create_connection(("127.0.0.1", port), timeout=10)
    slow.sendall(b"GET /index.html HTTP/1.1\r\n")
    idle.append(slow)
    try:
        time.sleep(0.5)
        # The page is still served at once, and the threads stay within the cap.
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        conn.request("GET", "/index.html")
        assert conn.getresponse().read() == FILES["index.html"][0]
        conn.close()
        count = threads(proc)
        assert count <= before + THREADS, "%d threads for %d idle sockets" % (count, len(idle))
        # Each idle socket is closed by the server once its time is up.
        deadline = time.monotonic() + IDLE_SECONDS + 10
        for s in idle:
            s.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                assert s.recv(1) == b""
            except socket.timeout:
                pytest.fail("an idle socket still open %d s after its bound" % (IDLE_SECONDS + 10))
            except ConnectionResetError:
                pass
        assert threads(proc) <= before + THREADS
    finally:
        for s in idle:
            s.close()
