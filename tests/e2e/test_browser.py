"""The screen and console in a real browser, with the real kernel in QEMU.

Boots the image, starts the bridge, opens the page in headless Chromium
and in Firefox, pauses QEMU and checks that the canvas holds exactly the
guest's 1,024,000 surface bytes (alpha 255) and the console exactly the
serial log; reports the updates per second the page saw (with a second
viewer that never reads); restarts the bridge and expects the page back by
itself; quits QEMU and expects the page to say so and keep the picture."""

import json
import os
import socket
import time

import pytest

import testenv
from qemu.bridge import Bridge, bridge_binary
from qemu.pngio import decode_png
from kit.checks import first_difference, opaque
from qemu.harness import FRAMEBUFFER_BASE, SCREEN_BYTES, SCREEN_HEIGHT, SCREEN_WIDTH, Qemu

BUILD = os.environ["QUORVEL_BUILD"]
SOURCE = os.environ["QUORVEL_SOURCE"]
BOOT_TIMEOUT_S = 120
PAGE_TIMEOUT_S = 20
MEASURE_S = 3.0
STATE = "JSON.stringify(quorvel.state)"


def fail(message):
    pytest.fail(message)


def check_canvas(browser, vm, bridge_status, what, page=0):
    """Waits until the page has drawn the bridge's newest capture, then
    compares the canvas with guest memory."""
    want = opaque(vm.read_phys(FRAMEBUFFER_BASE, SCREEN_BYTES))
    seq = bridge_status()["seq"]
    browser.wait("quorvel.state.seq >= %d" % seq, PAGE_TIMEOUT_S, "update %d drawn" % seq, page)
    got = browser.pixels(page)
    if got != want:
        fail("%s: canvas differs from guest memory: %s" % (what, first_difference(got, want)))
    print("ok: %s: canvas equals the 1,024,000 bytes of the surface" % what)


def check_console(browser, vm):
    log = vm.serial()
    browser.wait("quorvel.state.serialBytes >= %d" % len(log), PAGE_TIMEOUT_S, "serial log")
    raw = bytes(browser.eval("quorvel.serialChunks.flatMap((c) => Array.from(c))"))
    if raw != log:
        fail("console bytes differ from the serial log: %r vs %r" % (raw[:200], log[:200]))
    # xterm.js parses what it is given later, in slices of its own.
    browser.wait("quorvel.terminal.written >= %d" % len(log), PAGE_TIMEOUT_S, "serial log parsed")
    text = browser.eval("quorvel.terminal.text()")
    want = log.decode("utf-8").replace("\r\n", "\n")
    if text != want:
        fail("console text differs: %r vs %r" % (text, want))
    print("ok: console shows the serial log, %d bytes, byte for byte" % len(log))


def measure_ups(browser):
    start = browser.eval("quorvel.state.updates")
    time.sleep(MEASURE_S)
    return (browser.eval("quorvel.state.updates") - start) / MEASURE_S


def stalled_viewer(port):
    """A screen viewer that opens the socket and then never reads or acks."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /ws/screen HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
              b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              b"Sec-WebSocket-Version: 13\r\n\r\n")
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    return s


def fetch(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" % path.encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.0 200") and not head.startswith(b"HTTP/1.1 200"):
        fail("GET %s: %r" % (path, head[:80]))
    return body


def run(vm, bridge_qmp, browser):
    binary = bridge_binary(BUILD)
    bridge = Bridge(binary, vm.mem_path, vm.serial_log, pid=vm.proc.pid, qmp=bridge_qmp)
    bridge.start()
    status = lambda: json.loads(fetch(bridge.port, "/status"))  # noqa: E731
    vm.wait_for_serial(b"fb     : ", BOOT_TIMEOUT_S)
    browser.open(bridge.url)
    browser.wait("quorvel.state.connected && quorvel.state.serialConnected", PAGE_TIMEOUT_S,
                 "page connected")
    browser.wait("quorvel.state.qemu === 'running'", PAGE_TIMEOUT_S, "QEMU shown running")
    print("measured: %.1f updates/s seen by the page, kernel running" % measure_ups(browser))
    stalled = stalled_viewer(bridge.port)
    ups = measure_ups(browser)
    print("measured: %.1f updates/s seen by the page beside a viewer that never reads" % ups)
    if status()["screen_viewers"] < 2:
        fail("the stalled viewer never connected")
    vm.pause()
    browser.wait("quorvel.state.qemu === 'paused'", PAGE_TIMEOUT_S, "QEMU shown paused")
    time.sleep(0.2)  # one more capture after the last guest store
    check_canvas(browser, vm, status, "paused")
    check_console(browser, vm)
    deflated = browser.open(bridge.url + "?deflate=1")
    check_canvas(browser, vm, status, "second viewer, deflated updates", deflated)
    browser.eval("location.href = 'about:blank', true", deflated)
    width, height, png = decode_png(fetch(bridge.port, "/screenshot.png"))
    if (width, height) != (SCREEN_WIDTH, SCREEN_HEIGHT) or png != opaque(vm.read_phys(FRAMEBUFFER_BASE, SCREEN_BYTES)):
        fail("/screenshot.png differs from guest memory")
    print("ok: /screenshot.png equals the surface")
    stalled.close()

    port = bridge.port
    bridge.stop()
    browser.wait("!quorvel.state.connected", PAGE_TIMEOUT_S, "page sees the bridge gone")
    bridge = Bridge(binary, vm.mem_path, vm.serial_log, pid=vm.proc.pid, qmp=bridge_qmp,
                    port=port)
    bridge.start()
    try:
        browser.wait("quorvel.state.connected && quorvel.state.serialConnected", PAGE_TIMEOUT_S,
                     "page reconnects by itself")
        print("ok: the page reconnected to the restarted bridge by itself")
        check_canvas(browser, vm, status, "after the bridge restart")
        check_console(browser, vm)
        last = browser.pixels()
        vm.qmp.command("quit")
        browser.wait("quorvel.state.qemu === 'exited'", PAGE_TIMEOUT_S, "QEMU shown exited")
        shown = browser.eval("document.getElementById('state').textContent")
        if shown != "QEMU exited":
            fail("status line says %r after QEMU quit" % shown)
        if browser.pixels() != last:
            fail("the picture changed after QEMU exited")
        print("ok: the page shows QEMU exited and keeps the last picture")
    finally:
        bridge.stop()


@pytest.mark.parametrize("name", testenv.BROWSER_NAMES)
def test_browser(qemu, kernel_image, name):
    with testenv.browser(name, SOURCE) as browser:
        vm = Qemu(kernel_image, keep_memory_file=True)
        # The bridge's own monitor: QMP serves one client per socket.
        bridge_qmp = os.path.join(vm.workdir, "bridge-qmp.sock")
        vm.extra_args += ["-qmp", "unix:%s,server=on,wait=off" % bridge_qmp]
        with vm:
            run(vm, bridge_qmp, browser)
