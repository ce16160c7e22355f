"""The bridge as a browser and other clients meet it, without QEMU: guest
RAM is a plain sparse file the test writes pixels into, the serial log a
file it appends to. Who gets in (Host, Origin), what a page may send, the
protocol's messages and its frame requests, HEAD, unknown paths,
listening messages, the frame policy, a page that asks for frames without
reading, a silent page."""
# ctest-timeout: 120

import contextlib
import json
import os
import random
import re
import socket
import threading
import time

import pytest

from kit import protocol, wsclient
from kit.protocol import BRIDGE_STATUS, CONTROL, FRAME, LOADED, MESSAGE, NOTICE, SERIAL, STATUS
from qemu.bridge import Bridge, BridgeError, bridge_binary
from qemu.layout import FRAMEBUFFER_BASE as FRAMEBUFFER
from qemu.layout import SCREEN_BYTES, SCREEN_HEIGHT, SCREEN_STRIDE, SCREEN_WIDTH
UPDATE_TIMEOUT_S = 5.0
FIRST_LINE = b"\r\nboot   : first line\r\n"
# The idle limit of the silent-console test, far below the default so the
# test need not wait minutes; the ping comes at half of it.
SHORT_IDLE_S = 2
# How long the page that asks without reading is held, and how much the
# bridge's resident memory may grow meanwhile: a few whole screens, where a
# queue without bound grew by about ten a second.
GREEDY_S = 8.0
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
        # A picture no two rows of which are alike.
        f.seek(FRAMEBUFFER)
        f.write(random.Random(7).randbytes(SCREEN_BYTES))
    serial = tmp_path / "serial.log"
    serial.write_bytes(FIRST_LINE)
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


def status(port):
    return json.loads(wsclient.request(port, "GET", "/status")[2])


def opening(page):
    """What the bridge sends a page that opens the socket, up to the log."""
    loaded, first, log = page.next(), page.next(), page.next()
    assert (loaded["type"], first["type"], log["type"]) == \
        (MESSAGE["LOADED"], MESSAGE["STATUS"], MESSAGE["SERIAL"])
    return loaded, first, log[SERIAL["BYTES"]]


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
        ("POST", "/status", own, 405),
        ("GET", "/status", "127.0.0.1.attacker.example", 403),
        ("GET", "/status", None, 400),
    ]
    for method, path, host, want in cases:
        got = wsclient.request(port, method, path, {"Host": host})[0]
        assert got == want, "%s %s with Host %r: %d, not %d" % (method, path, host, got, want)
    with protocol.Page(port, {"Host": foreign}) as ws:
        assert ws.status == 403


def test_the_socket_only_for_the_page_itself(bridge):
    port = bridge.port
    page = "http://127.0.0.1:%d" % port
    for origin, headers, want in (
            (None, {}, 101), (page, {}, 101), ("https://view.example.org", {}, 101),
            ("http://attacker.example", {}, 403), ("null", {}, 403),
            ("http://127.0.0.1:%d" % (port + 1 if port < 65535 else 1), {}, 403),
            (page, {"Sec-Fetch-Site": "cross-site"}, 403)):
        with protocol.Page(port, dict(headers, Origin=origin)) as ws:
            assert ws.status == want, "socket from Origin %r, %r: %d" % (origin, headers, ws.status)
    for path in ("/ws/screen", "/ws/serial", "/ws/other"):
        with wsclient.WebSocket(port, path, {"Origin": page}) as ws:
            assert ws.status == 404, path


def test_the_page_is_told_what_the_machine_is_and_does(bridge):
    """LOADED with what QEMU cannot do, STATUS in the protocol's words, the
    log from its first byte, and a notice for a control that fails."""
    with protocol.Page(bridge.port) as page:
        loaded, first, log = opening(page)
        assert log == FIRST_LINE
        assert loaded[LOADED["MACHINE"]] == "qemu" and loaded[LOADED["OK"]]
        assert "QEMU" in loaded[LOADED["LABEL"]]
        for can in ("CAN_BOOT", "CAN_SET_SPEED", "CAN_STEP_FRAMES", "CAN_INPUT"):
            assert loaded[LOADED[can]] is False, can
        # Its display is the kernel's surface, where the bridge reads it.
        display = [loaded[LOADED[k]] for k in ("BASE", "WIDTH", "HEIGHT")]
        assert display == [FRAMEBUFFER, SCREEN_WIDTH, SCREEN_HEIGHT], display
        # The bridge's own counts and the socket's path beside the protocol's.
        own = {"type"} | set(BRIDGE_STATUS.values())
        assert set(first) - own <= set(STATUS.values()), set(first) - own
        assert first[STATUS["STATE"]] == "unknown" and first[BRIDGE_STATUS["VIEWERS"]] == 1
        assert first[STATUS["REPORT"]] is None
        assert status(bridge.port) == dict(first, type=MESSAGE["STATUS"])
        # No QEMU here: a control finds no monitor, and one QEMU cannot
        # follow is refused by name.
        for control, words in (("PAUSE", "pause: QEMU's monitor is not connected"),
                               ("RESTART", "restart: QEMU's monitor is not connected"),
                               ("SPEED", 'QEMU does not take "speed"')):
            page.send_control(control)
            assert page.until(MESSAGE["NOTICE"])[NOTICE["MESSAGE"]] == words


def test_each_frame_request_gets_one_frame(bridge, guest):
    """The whole screen first, then the rows that changed, or "same"; and
    what the page draws from them is guest RAM."""
    with protocol.Page(bridge.port) as page:
        opening(page)
        drawn = bytearray(SCREEN_BYTES)
        first = page.ask_frame()
        assert first[FRAME["RECTS"]] == [(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT)]
        assert [first[FRAME[k]] for k in ("FRAME", "INSTRUCTIONS", "WHOLE")] == [None, None, False]
        assert page.ask_frame() == {"type": MESSAGE["FRAME"], FRAME["SAME"]: True}
        paint(guest[0], 0x40)
        with open(guest[0], "r+b") as f:
            f.seek(FRAMEBUFFER + 9 * SCREEN_STRIDE + 8)
            f.write(b"\x01\x02\x03")
        changed = page.ask_frame()
        assert changed[FRAME["RECTS"]] == [(0, 0, SCREEN_WIDTH, 10)]
        for m in (first, changed):
            protocol.apply_frame(drawn, SCREEN_WIDTH, m)
        with open(guest[0], "rb") as f:
            f.seek(FRAMEBUFFER)
            assert bytes(drawn) == f.read(SCREEN_BYTES)


def test_oversized_message_closes_only_its_own_socket(bridge, guest):
    port = bridge.port
    with protocol.Page(port) as big, protocol.Page(port) as other:
        assert big.status == other.status == 101
        other.ask_frame()
        big.ask_frame()
        big.send(json.dumps({"type": CONTROL["PAUSE"], "pad": "9" * 4096}))
        with pytest.raises((wsclient.Closed, ConnectionError)):
            while True:
                big.receive()
        assert big.close_code in (None, 1009)  # "message too big"
        paint(guest[0], 0x40)
        assert other.ask_frame()[FRAME["RECTS"]] == [(0, 0, SCREEN_WIDTH, 1)]
        # The bridge still takes new pages.
        with protocol.Page(port) as late:
            assert late.status == 101
            assert late.ask_frame()[FRAME["RECTS"]] == [(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT)]


def test_head_has_no_body_and_unknown_paths_get_404(bridge):
    port = bridge.port
    for path in ("/", "/status"):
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
    for path in ("/nothing", "/screenshot.png", "/control/pause"):
        assert wsclient.request(port, "GET", path)[0] == 404, path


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
    assert {"app.js", "backend.js", "protocol.js", "bridge-backend.js", "vm.js"} <= modules, modules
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
                   ("GET", "/", {}), ("GET", "/status", {}), ("HEAD", "/", {}),
                   ("GET", "/nothing", {}), ("POST", "/status", {}),
                   ("GET", "/status", {"Host": "attacker.example"}),
                   ("GET", "/status", {"Host": None}))]
    for origin in (page, None, "http://attacker.example"):
        with protocol.Page(port, {"Origin": origin}) as ws:
            answers.append((origin, (ws.status, ws.headers, b"")))
    for path, (status, headers, _) in answers:
        assert headers.get("content-security-policy") == "frame-ancestors 'self'", (path, status)
        assert headers.get("x-frame-options") == "SAMEORIGIN", (path, status)


def test_a_page_that_asks_without_reading_holds_bounded_memory(bridge, guest):
    """The page asks for a frame, for ever, and never reads a byte of its
    socket while every pixel keeps changing and the log grows: the bridge
    must not queue frames or log for it, and still serves other pages."""
    port, mem, serial = bridge.port, guest[0], guest[1]
    with keep_painting(mem, paint_all, 0.01), protocol.Page(port) as greedy:
        assert greedy.status == 101
        # The kernel's buffer for the greedy socket fills first.
        greedy.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        start, base = time.monotonic(), None
        with open(serial, "ab") as log:
            while time.monotonic() - start < GREEDY_S:
                greedy.send_control("FRAME")
                log.write(b"x" * 4096)
                log.flush()
                if base is None and time.monotonic() - start > 1.0:
                    base = resident_bytes(bridge.proc.pid)
                time.sleep(0.005)
        grown = resident_bytes(bridge.proc.pid) - base
        assert grown < MAX_RSS_GROWTH, "resident memory grew by %d MiB in %.0f s" % (
            grown >> 20, GREEDY_S)
        with protocol.Page(port) as honest:
            opening(honest)
            assert honest.ask_frame()[FRAME["RECTS"]]
            assert honest.ask_frame()[FRAME["RECTS"]]


@pytest.mark.parametrize("answers_pings", [True, False], ids=["page", "dead peer"])
def test_a_silent_page_stays_open_while_it_answers(binary, guest, answers_pings):
    """A paused page sends nothing. Past the idle limit its socket must still
    be open and deliver what the guest writes; a peer that answers nothing
    at all, not even a ping, is dropped."""
    mem, serial = guest
    with Bridge(binary, mem, serial, port=0, fb_offset=FRAMEBUFFER,
                ws_idle_seconds=SHORT_IDLE_S) as b, protocol.Page(b.port) as ws:
        assert opening(ws)[2] == FIRST_LINE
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
                got += ws.until(MESSAGE["SERIAL"])[SERIAL["BYTES"]]
        else:
            with pytest.raises((wsclient.Closed, ConnectionError)):
                while True:
                    ws.receive()
