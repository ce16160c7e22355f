"""The bridge as a browser and other clients meet it, without QEMU: guest
RAM is a plain sparse file the test writes pixels into, the serial log a
file it appends to. Who gets in (Host, Origin), what a viewer may send,
screenshots beside live updates, HEAD, unknown paths, listening messages,
the frame policy, a viewer that acks without reading, a silent console."""
# ctest-timeout: 120

import contextlib
import os
import random
import re
import socket
import struct
import threading
import time

import pytest

from kit import wsclient
from qemu.bridge import Bridge, BridgeError, bridge_binary
from qemu.pngio import decode_png
from qemu.layout import FRAMEBUFFER_BASE as FRAMEBUFFER
from qemu.layout import SCREEN_BYTES, SCREEN_HEIGHT, SCREEN_STRIDE, SCREEN_WIDTH
UPDATE_TIMEOUT_S = 5.0
# Clients fetching screenshots back to back, and the share of the 60-a-second
# tick a viewer must still get beside them (encoding on the I/O thread left
# it a third or less).
FETCHERS = 4
MIN_TICK_SHARE = 0.5
# The idle limit of the silent-console test, far below the default so the
# test need not wait minutes; the ping comes at half of it.
SHORT_IDLE_S = 2
# How long the fake-ack viewer is held, and how much the bridge's resident
# memory may grow meanwhile: a few whole-screen updates, where a queue
# without bound grew by about ten a second.
FAKE_ACK_S = 8.0
MAX_RSS_GROWTH = 16 << 20


@pytest.fixture(scope="module")
def binary(build):
    try:
        return bridge_binary(build)
    except BridgeError as e:
        pytest.fail(str(e))


@pytest.fixture
def guest(tmp_path):
    """(memory file, serial log): what QEMU would share with the bridge."""
    mem = tmp_path / "ram"
    with open(mem, "wb") as f:
        f.truncate(FRAMEBUFFER + SCREEN_BYTES + 4096)
        # A picture that compresses no better than the real one does: a
        # screenshot's encode takes a real encode's time.
        f.seek(FRAMEBUFFER)
        f.write(random.Random(7).randbytes(SCREEN_BYTES))
    serial = tmp_path / "serial.log"
    serial.write_bytes(b"\r\nboot   : first line\r\n")
    return str(mem), str(serial)


@pytest.fixture
def bridge(binary, guest):
    with Bridge(binary, guest[0], guest[1], port=0, allow_hosts="view.example.org",
                fb_offset=FRAMEBUFFER) as b:
        yield b


def resident_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS for %d" % pid)


def paint_all(mem, value):
    """Changes every pixel, so that each update is a whole screen."""
    with open(mem, "r+b") as f:
        f.seek(FRAMEBUFFER)
        f.write(bytes([value & 0xFF]) * SCREEN_BYTES)


def status_seq(port):
    return int(re.search(rb'"seq":(\d+)', wsclient.request(port, "GET", "/status")[2]).group(1))


def paint(mem, value):
    """Fills one row of the visible surface, so that the bridge sees a
    change."""
    with open(mem, "r+b") as f:
        f.seek(FRAMEBUFFER)
        f.write(bytes([value & 0xFF]) * SCREEN_STRIDE)


@contextlib.contextmanager
def keep_painting(mem, fill, period_s):
    """Changes the screen every period_s (fill: paint or paint_all) while
    the block runs."""
    stop = threading.Event()

    def painter():
        value = 0
        while not stop.is_set():
            value += 1
            fill(mem, value)
            time.sleep(period_s)

    thread = threading.Thread(target=painter)
    thread.start()
    try:
        yield
    finally:
        stop.set()
        thread.join(10)


def next_update(ws):
    """The seq of the next screen update, acknowledged as the page does."""
    deadline = time.monotonic() + UPDATE_TIMEOUT_S
    while time.monotonic() < deadline:
        opcode, payload = ws.receive()
        if opcode == wsclient.OP_BINARY:
            seq = struct.unpack_from("<I", payload, 4)[0]
            ws.send("ack %d" % seq)
            return seq
    raise AssertionError("no screen update within %.0f s" % UPDATE_TIMEOUT_S)


def test_only_requests_naming_this_bridge_are_served(bridge):
    port = bridge.port
    own, foreign = "127.0.0.1:%d" % port, "attacker.example:%d" % port
    cases = [
        # (method, path, Host header, status)
        ("GET", "/status", own, 200),
        ("GET", "/status", "localhost:%d" % port, 200),
        ("GET", "/status", "view.example.org", 200),  # --allow-hosts, a reverse proxy
        ("GET", "/status", foreign, 403),  # DNS rebinding
        ("GET", "/", foreign, 403),
        ("GET", "/screenshot.png", foreign, 403),
        ("POST", "/control/pause", foreign, 403),
        ("GET", "/status", "127.0.0.1.attacker.example", 403),
        ("GET", "/status", None, 400),
    ]
    for method, path, host, want in cases:
        got = wsclient.request(port, method, path, {"Host": host})[0]
        assert got == want, "%s %s with Host %r: %d, not %d" % (method, path, host, got, want)
    with wsclient.WebSocket(port, "/ws/serial", {"Host": foreign}) as ws:
        assert ws.status == 403


def test_sockets_and_controls_only_for_the_page_itself(bridge):
    port = bridge.port
    page = "http://127.0.0.1:%d" % port
    for path in ("/ws/serial", "/ws/screen"):
        for origin, want in ((None, 101), (page, 101), ("https://view.example.org", 101),
                             ("http://attacker.example", 403), ("null", 403),
                             ("http://127.0.0.1:%d" % (port + 1 if port < 65535 else 1), 403)):
            with wsclient.WebSocket(port, path, {"Origin": origin}) as ws:
                assert ws.status == want, "%s from Origin %r: %d" % (path, origin, ws.status)
    with wsclient.WebSocket(port, "/ws/serial", {"Origin": page}) as ws:
        assert ws.receive()[1] == b"\r\nboot   : first line\r\n"
    # No QEMU here: a control that passes the check finds no monitor (503).
    for headers, want in (({}, 503), ({"Origin": page}, 503),
                          ({"Origin": "http://attacker.example"}, 403),
                          ({"Origin": page, "Sec-Fetch-Site": "cross-site"}, 403)):
        got = wsclient.request(port, "POST", "/control/restart", headers)[0]
        assert got == want, "restart with %r: %d, not %d" % (headers, got, want)
    assert wsclient.request(port, "GET", "/control/restart")[0] == 405


def test_oversized_message_closes_only_its_own_socket(bridge, guest):
    port = bridge.port
    with wsclient.WebSocket(port, "/ws/screen") as big, \
            wsclient.WebSocket(port, "/ws/screen") as other:
        assert big.status == other.status == 101
        first = next_update(other)
        next_update(big)
        big.send("ack " + "9" * 4096)
        with pytest.raises((wsclient.Closed, ConnectionError)):
            while True:
                big.receive()
        assert big.close_code in (None, 1009)  # "message too big"
        paint(guest[0], 0x40)
        assert next_update(other) > first
        # The bridge still takes new viewers.
        with wsclient.WebSocket(port, "/ws/screen") as late:
            assert late.status == 101
            next_update(late)


def test_updates_keep_flowing_during_a_screenshot_loop(bridge, guest):
    """Clients fetch screenshots back to back for a while; the screen
    changes all along and a viewer must keep getting updates."""
    port, mem = bridge.port, guest[0]
    loop_s, stop = 2.0, threading.Event()
    shots, errors = [], []

    def fetch():
        while not stop.is_set():
            try:
                status, headers, body = wsclient.request(port, "GET", "/screenshot.png")
                if status == 200:
                    shots.append(body)
                elif status != 503:  # too many waiting is an answer too
                    errors.append(status)
            except OSError as e:
                errors.append(repr(e))

    with wsclient.WebSocket(port, "/ws/screen") as viewer, keep_painting(mem, paint, 0.005):
        next_update(viewer)
        threads = [threading.Thread(target=fetch) for _ in range(FETCHERS)]
        for t in threads:
            t.start()
        updates, deadline = 0, time.monotonic() + loop_s
        try:
            while time.monotonic() < deadline:
                next_update(viewer)
                updates += 1
        finally:
            stop.set()
            for t in threads:
                t.join(10)
    assert not errors, errors[:5]
    assert shots, "no screenshot was answered"
    width, height, pixels = decode_png(shots[-1])
    assert (width, height, len(pixels)) == (SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BYTES)
    assert updates >= MIN_TICK_SHARE * 60 * loop_s, \
        "only %d updates in %.0f s beside %d screenshots" % (updates, loop_s, len(shots))


def test_head_has_no_body_and_unknown_paths_get_404(bridge):
    port = bridge.port
    for path in ("/", "/status", "/screenshot.png"):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            # HEAD then GET on one connection: a body after the HEAD's
            # headers would be read as the second answer's start.
            s.sendall(("HEAD %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
                       "GET /status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
                       % (path, port, port)).encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200"), head
        assert b"content-length: 0" not in head.lower(), "HEAD %s says an empty body" % path
        assert rest.startswith(b"HTTP/1.1 200"), "HEAD %s sent a body: %r" % (path, rest[:40])
    with wsclient.WebSocket(port, "/ws/other") as ws:
        assert ws.status == 404
    assert wsclient.request(port, "GET", "/nothing")[0] == 404


def test_wildcard_address_warns_and_says_where(binary, guest, capfd):
    """A wildcard address warns and names addresses others can use."""
    with Bridge(binary, guest[0], port=0, listen="0.0.0.0") as b:
        assert b.url == "http://127.0.0.1:%d/" % b.port
        hostname = socket.gethostname()
        # The machine's own name is one the bridge now answers to.
        assert wsclient.request(b.port, "GET", "/status",
                                {"Host": "%s:%d" % (hostname, b.port)})[0] == 200
        time.sleep(0.2)
    err = capfd.readouterr().err
    assert "WARNING" in err and "without authentication" in err, err
    assert "http://%s:%d/" % (hostname, b.port) in err, err


def test_ipv6_addresses_are_bracketed(binary, guest):
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
    except OSError:
        # No IPv6 loopback here (many containers): the refusal names the
        # address, bracketed too.
        with pytest.raises(BridgeError, match=r"cannot listen on \[::1\]:0"):
            Bridge(binary, guest[0], port=0, listen="::1").start()
        return
    with Bridge(binary, guest[0], port=0, listen="::1") as b:
        assert b.url == "http://[::1]:%d/" % b.port
        status = wsclient.request(b.port, "GET", "/status", {"Host": "[::1]:%d" % b.port},
                                  host="::1")[0]
        assert status == 200


def test_a_busy_port_is_a_clear_error(binary, guest):
    with Bridge(binary, guest[0], port=0) as first:
        with pytest.raises(BridgeError, match="cannot listen on 127.0.0.1:%d: Address already "
                           "in use" % first.port):
            Bridge(binary, guest[0], port=first.port).start()


def page_modules(site):
    """Every file the page loads by a static import, from app.js on."""
    found, todo = set(), ["app.js"]
    while todo:
        name = todo.pop()
        if name in found:
            continue
        found.add(name)
        with open(os.path.join(site, name)) as f:
            todo += re.findall(r'^import [^;]*? from "\./([^"]+)";', f.read(), re.M)
    return found


# What a browser must be told a file is: a module script sent as anything
# but JavaScript is refused.
PAGE_TYPES = {".html": "text/html", ".css": "text/css", ".js": "text/javascript",
              ".mjs": "text/javascript", ".json": "application/json", ".svg": "image/svg+xml",
              ".txt": "text/plain"}
# In the site folder but not the page's under QEMU: the machine and its
# image, and the plain site's answer to /status, which the bridge gives.
NOT_THE_PAGE = {"vm.wasm", "kernel.elf", "status"}


def test_every_file_of_the_page_is_served_as_its_type(bridge, build):
    # One module it cannot load and the page under QEMU never starts.
    site = os.path.join(build, "web")
    modules = page_modules(site)
    assert {"app.js", "bridge-backend.js", "vm.js"} <= modules, modules
    files = set(os.listdir(site)) - NOT_THE_PAGE
    assert modules <= files
    for name in sorted(files):
        status, headers, body = wsclient.request(bridge.port, "GET", "/" + name)
        assert status == 200, name
        kind = PAGE_TYPES[os.path.splitext(name)[1]]
        assert headers["content-type"].split(";")[0] == kind, (name, headers["content-type"])
        with open(os.path.join(site, name), "rb") as f:
            assert body == f.read(), name
    assert wsclient.request(bridge.port, "GET", "/")[2] == wsclient.request(
        bridge.port, "GET", "/index.html")[2]
    for path in ("/vm.wasm", "/../web/index.html", "/tests", "/index.html/"):
        assert wsclient.request(bridge.port, "GET", path)[0] == 404, path


def test_every_answer_forbids_framing_by_other_sites(bridge):
    port = bridge.port
    page = "http://127.0.0.1:%d" % port
    answers = [(path, wsclient.request(port, method, path, headers))
               for method, path, headers in (
                   ("GET", "/", {}), ("GET", "/status", {}), ("GET", "/screenshot.png", {}),
                   ("HEAD", "/", {}), ("GET", "/nothing", {}),
                   ("GET", "/status", {"Host": "attacker.example"}),
                   ("GET", "/status", {"Host": None}),
                   ("POST", "/control/pause", {"Origin": "http://attacker.example"}),
                   ("POST", "/control/pause", {}))]
    for path, origin in (("/ws/screen", page), ("/ws/serial", None),
                         ("/ws/serial", "http://attacker.example")):
        with wsclient.WebSocket(port, path, {"Origin": origin}) as ws:
            answers.append((path, (ws.status, ws.headers, b"")))
    for path, (status, headers, _) in answers:
        assert headers.get("content-security-policy") == "frame-ancestors 'self'", (path, status)
        assert headers.get("x-frame-options") == "SAMEORIGIN", (path, status)


def test_a_viewer_that_acks_without_reading_holds_bounded_memory(bridge, guest):
    """The viewer acks, for ever, the seq /status names, and never reads a
    byte of its socket while every pixel keeps changing: the bridge must
    not queue updates for it, and still serves other viewers."""
    port = bridge.port
    with keep_painting(guest[0], paint_all, 0.01), \
            wsclient.WebSocket(port, "/ws/screen") as liar:
        assert liar.status == 101
        # The kernel's buffer for the liar's socket fills first.
        liar.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        start, base = time.monotonic(), None
        while time.monotonic() - start < FAKE_ACK_S:
            seq = status_seq(port)
            for n in (seq - 1, seq):
                liar.send("ack %d" % n)
            if base is None and time.monotonic() - start > 1.0:
                base = resident_bytes(bridge.proc.pid)
            time.sleep(0.005)
        grown = resident_bytes(bridge.proc.pid) - base
        assert grown < MAX_RSS_GROWTH, "resident memory grew by %d MiB in %.0f s" % (
            grown >> 20, FAKE_ACK_S)
        with wsclient.WebSocket(port, "/ws/screen") as honest:
            first = next_update(honest)
            assert next_update(honest) > first


@pytest.mark.parametrize("answers_pings", [True, False], ids=["page", "dead peer"])
def test_a_silent_console_stays_open_while_its_peer_answers(binary, guest, answers_pings):
    """The page never sends on /ws/serial. Past the idle limit its socket
    must still be open and deliver what the guest writes; a peer that
    answers nothing at all, not even a ping, is dropped."""
    mem, serial = guest
    with Bridge(binary, mem, serial, port=0, fb_offset=FRAMEBUFFER,
                ws_idle_seconds=SHORT_IDLE_S) as b, \
            wsclient.WebSocket(b.port, "/ws/serial") as ws:
        assert ws.receive()[1] == b"\r\nboot   : first line\r\n"
        deadline = time.monotonic() + 3 * SHORT_IDLE_S
        while time.monotonic() < deadline:
            if answers_pings:
                # Short waits: a ping answered is no message, and receive()
                # goes on reading after it.
                ws.sock.settimeout(0.25)
                try:
                    ws.receive()  # answers the bridge's pings
                except socket.timeout:
                    pass
            else:
                time.sleep(0.1)
        ws.sock.settimeout(UPDATE_TIMEOUT_S)
        with open(serial, "ab") as f:
            f.write(b"later\r\n")
        if answers_pings:
            got = b""
            while b"later" not in got:
                opcode, payload = ws.receive()
                got += payload
        else:
            with pytest.raises((wsclient.Closed, ConnectionError)):
                while True:
                    ws.receive()
