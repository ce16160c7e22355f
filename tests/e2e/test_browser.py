"""The page in a real browser, headless Chromium and Firefox, with each of
its machines behind it: the page's own (vm.wasm in its worker, the static
site served from loopback) and QEMU behind the bridge. The same checks run
through both where they make sense: the terminal holds the transcript byte
for byte and the page says which machine it shows and what it can do; the
status line shows the machine's pace; pause stands the picture, the frames
and the page's refreshes still and resume starts them again; the capture
image's frame equals its golden picture; restart starts the terminal over
with the transcript. QEMU's view alone: the canvas equals guest memory,
beside a page that never reads; a restarted bridge is found again; QEMU's
exit is shown and the last picture kept."""
# ctest-timeout: 600

import contextlib
import json
import os
import socket
import tempfile
import time

import pytest

import testenv
from kit.browser import served_site
from kit import wsclient
from kit.checks import first_difference, opaque
from kit.protocol import BRIDGE_STATUS, CONTROL, FRAME, MESSAGE, SERIAL, STATUS, socket_path
from qemu import pace
from qemu.bridge import Bridge, bridge_binary
from qemu.capture import patched_image
from qemu.harness import (FRAMEBUFFER_BASE, SCREEN_BYTES, SCREEN_HEIGHT, SCREEN_WIDTH, Qemu,
                          build_dir, source_dir)
from qemu.pngio import decode_png
from qemu.transcript import STEADY_STATE_ROW, TRANSCRIPT

BOOT_TIMEOUT_S = 120
PAGE_TIMEOUT_S = 20
GOLDEN_FRAME = 102
TERMINAL = "Array.from(quorvel.terminal.bytes())"
with open(os.path.join(source_dir(), "web", "pace.json")) as _f:
    DESIGNED_FPS = json.load(_f)["frames_per_second"]


class Worker:
    """The static site; the page boots images itself."""
    name = "worker"
    label = "browser"
    can_boot = True

    def __init__(self, url):
        self.url = url

    @contextlib.contextmanager
    def capture(self, browser, image):
        """A page running the capture image, booted through the file input."""
        page = browser.open(self.url)
        wait_transcript(browser, page)
        with open(image, "rb") as f:
            browser.set_file("#boot", "kernel-capture.elf", f.read(), page)
        browser.wait("quorvel.state.image === 'kernel-capture.elf'", PAGE_TIMEOUT_S,
                     "capture boot", page)
        browser.wait("quorvel.state.run === 'halted'", BOOT_TIMEOUT_S, "the capture image halts",
                     page)
        # The frame drawn after the halt is the last one the worker sends.
        browser.wait("quorvel.state.drawnAt === quorvel.state.instructions", PAGE_TIMEOUT_S,
                     "the halted screen drawn", page)
        yield page

    def pace_shown(self, browser, page):
        browser.wait("quorvel.state.askedFps === %d" % DESIGNED_FPS, PAGE_TIMEOUT_S,
                     "the designed pace asked", page)
        return "of %d frames/s" % DESIGNED_FPS


class View:
    """QEMU at the default pace with the bridge, as `make run VM=qemu`."""
    name = "qemu"
    label = "QEMU"
    can_boot = False

    def __init__(self, kernel_image, build):
        self.kernel_image, self.build = kernel_image, build

    @contextlib.contextmanager
    def running(self, image=None, **qemu_args):
        with testenv.paced_qemu_with_bridge(image or self.kernel_image, self.build,
                                            BOOT_TIMEOUT_S, **qemu_args) as (vm, bridge):
            self.vm, self.url = vm, bridge.url
            yield bridge

    @contextlib.contextmanager
    def capture(self, browser, image):
        debugcon = os.path.join(os.path.dirname(image), "debugcon.log")
        with self.running(image, debugcon_log=debugcon):
            page = browser.open(self.url)
            self.vm.wait_for_debugcon(BOOT_TIMEOUT_S)
            self.vm.wait_halted(BOOT_TIMEOUT_S)
            yield page

    def pace_shown(self, browser, page):
        paced = pace.Pace.of_image(self.kernel_image, self.build)
        speed = pace.DEFAULT_SPEED
        browser.wait("quorvel.state.askedIps === %d" % paced.asked_ips(speed), PAGE_TIMEOUT_S,
                     "the asked rate shown", page)
        return "of %g frames/s" % round(paced.frames_per_second(speed), 1)


@pytest.fixture(scope="module", params=testenv.BROWSER_NAMES)
def browser(request, source):
    with testenv.browser(request.param, source) as b:
        yield b


@pytest.fixture(scope="module")
def site():
    with served_site(build_dir()) as url:
        yield url


@pytest.fixture(params=["worker", "qemu"])
def machine(request, kernel_image, build):
    """The machine behind the page, running the kernel."""
    if request.param == "worker":
        yield Worker(request.getfixturevalue("site"))
        return
    request.getfixturevalue("qemu")
    view = View(kernel_image, build)
    with view.running():
        yield view


@pytest.fixture
def page(browser, machine):
    index = browser.open(machine.url)
    wait_transcript(browser, index)
    yield index
    browser.eval("location.href = 'about:blank', true", index)


# The types and fields of what the machine says for a while, and the
# reports its statuses carry.
HEARD = """new Promise((done) => {
  const b = quorvel.backend, receive = b.receive, heard = {}, reports = new Set();
  b.receive = (m) => {
    heard[m.type] = [...new Set([...(heard[m.type] ?? []), ...Object.keys(m)])];
    if (m.type === %s) reports.add(m[%s]);
    receive.call(b, m);
  };
  setTimeout(() => { b.receive = receive; done({ heard, reports: [...reports] }); }, 1500);
})""" % (json.dumps(MESSAGE["STATUS"]), json.dumps(STATUS["REPORT"]))
# The fields each message may have: the bridge's status says its own
# beside the protocol's.
FIELDS = {MESSAGE["STATUS"]: set(STATUS.values()) | set(BRIDGE_STATUS.values()),
          MESSAGE["FRAME"]: set(FRAME.values()), MESSAGE["SERIAL"]: set(SERIAL.values())}


def terminal(browser, page=0):
    return bytes(browser.eval(TERMINAL, page))


def wait_transcript(browser, page):
    browser.wait("quorvel.state.connected && quorvel.state.run === 'running'", PAGE_TIMEOUT_S,
                 "the page shows the machine running", page)
    browser.wait("%s.length >= %d" % (TERMINAL, len(TRANSCRIPT)), BOOT_TIMEOUT_S,
                 "the boot log in the terminal", page)


def golden_image(tmp, capture_image):
    return patched_image(capture_image, GOLDEN_FRAME, tmp)


def test_transcript_and_what_the_machine_can_do(browser, machine, page):
    assert terminal(browser, page) == TRANSCRIPT
    text = browser.eval("quorvel.terminal.text()", page)
    assert text == TRANSCRIPT.decode("utf-8").replace("\r\n", "\n")
    label = browser.eval("document.getElementById('machine-name').textContent", page)
    assert machine.label in label, "the page does not say which machine it shows: %r" % label
    # Its LOADED message names its display, which is the kernel's: the
    # canvas, its name for a screen reader and the panel's title take it.
    shown = browser.eval("[quorvel.canvas.width, quorvel.canvas.height,"
                         " quorvel.canvas.getAttribute('aria-label'),"
                         " document.getElementById('screen-size').textContent]", page)
    assert shown == [SCREEN_WIDTH, SCREEN_HEIGHT,
                     "The virtual machine's screen, %d by %d pixels" % (SCREEN_WIDTH, SCREEN_HEIGHT),
                     "%d × %d at %#x" % (SCREEN_WIDTH, SCREEN_HEIGHT, FRAMEBUFFER_BASE)], shown
    # Its LOADED message says what it can do; the page offers nothing more.
    for control in ("boot", "speed", "as-drawn"):
        disabled = browser.eval("document.getElementById('%s').disabled" % control, page)
        assert disabled is not machine.can_boot, "%s: #%s disabled=%s" % (
            machine.name, control, disabled)
    # Nothing follows the steady-state row while the animation runs, and
    # what the machine says meanwhile is the protocol's.
    said = browser.eval(HEARD, page)
    heard = said["heard"]
    assert terminal(browser, page) == TRANSCRIPT
    assert {MESSAGE["STATUS"], MESSAGE["FRAME"]} <= set(heard) <= set(MESSAGE.values()), heard
    for kind, fields in heard.items():
        unknown = set(fields) - {"type"} - FIELDS.get(kind, set())
        assert not unknown, "%s: %s" % (kind, unknown)
    # A running machine has no report, and says so the one way.
    assert said["reports"] == [None], said["reports"]
    # A character split between two writes (COM1 arrives in slices) shows whole.
    browser.eval("""(() => { const t = quorvel.terminal, b = t.bytes(); t.reset();
      for (const x of b) t.write(Uint8Array.of(x)); return true; })()""", page)
    browser.wait("quorvel.terminal.written === %d" % len(TRANSCRIPT), PAGE_TIMEOUT_S, "rewritten",
                 page)
    assert browser.eval("quorvel.terminal.text()", page) == text


def test_status_shows_the_pace(browser, machine, page):
    words = machine.pace_shown(browser, page)
    browser.wait("document.getElementById('rate').textContent.includes(%r)" % words,
                 PAGE_TIMEOUT_S, "the frame rate of the pace shown", page)
    assert browser.eval("document.getElementById('state').textContent", page) == "running"


def test_pause_stops_picture_and_frames(browser, machine, page):
    browser.click("#pause", page)
    browser.wait("quorvel.state.run === 'paused'", PAGE_TIMEOUT_S, "paused", page)
    time.sleep(0.3)  # a frame asked for before the pause may still arrive
    updates, picture = browser.eval("quorvel.state.updates", page), browser.pixels(page)
    count = browser.eval("quorvel.state.instructions", page)
    time.sleep(1.0)
    assert browser.eval("quorvel.state.updates", page) == updates, "frames drawn while paused"
    assert browser.pixels(page) == picture, "the picture changed while paused"
    assert browser.eval("quorvel.state.instructions", page) == count, "ran while paused"
    # Nor does the page ask for animation frames: a paused machine costs it no refresh.
    asked = browser.eval("""new Promise((done) => {
      let n = 0;
      const raf = window.requestAnimationFrame;
      window.requestAnimationFrame = (f) => { n++; return raf(f); };
      setTimeout(() => { window.requestAnimationFrame = raf; done(n); }, 500);
    })""", page)
    assert asked == 0, "%d animation frames asked for while paused" % asked
    assert browser.eval("document.getElementById('pause').textContent", page) == "Resume"
    browser.press(" ", page)
    browser.wait("quorvel.state.run === 'running' && quorvel.state.updates > %d" % updates,
                 PAGE_TIMEOUT_S, "running again", page)
    assert not browser.eval("quorvel.state.message", page), browser.eval("quorvel.state.message",
                                                                         page)


def test_restart_starts_the_terminal_over(browser, machine, page):
    resets = browser.eval("quorvel.state.serialResets", page)
    browser.click("#restart", page)
    browser.wait("quorvel.state.serialResets > %d && %s.length >= %d"
                 % (resets, TERMINAL, len(TRANSCRIPT)), BOOT_TIMEOUT_S, "the new boot's log", page)
    assert terminal(browser, page) == TRANSCRIPT
    browser.wait("quorvel.state.run === 'running'", PAGE_TIMEOUT_S, "running after restart", page)
    assert not browser.eval("quorvel.state.message", page), browser.eval("quorvel.state.message",
                                                                         page)


@pytest.mark.parametrize("kind", ["worker", "qemu"])
def test_capture_frame_equals_golden(browser, kind, capture_image, kernel_image, build, request):
    if kind == "worker":
        machine = Worker(request.getfixturevalue("site"))
    else:
        request.getfixturevalue("qemu")
        machine = View(kernel_image, build)
    with open(os.path.join(source_dir(), "tests", "golden", "frame_%d.png" % GOLDEN_FRAME),
              "rb") as f:
        width, height, golden = decode_png(f.read())
    assert (width, height) == (640, 400)
    with tempfile.TemporaryDirectory() as tmp, \
            machine.capture(browser, golden_image(tmp, capture_image)) as page:
        # QEMU's view draws what guest RAM holds at the page's next refresh.
        deadline = time.monotonic() + PAGE_TIMEOUT_S
        while (got := browser.pixels(page)) != opaque(golden) and time.monotonic() < deadline:
            time.sleep(0.2)
        assert got == opaque(golden), "%s: canvas after frame %d: %s" % (
            kind, GOLDEN_FRAME, first_difference(got, opaque(golden)))
        browser.eval("location.href = 'about:blank', true", page)


def greedy_page(port):
    """A page that asks for frames and never reads its socket."""
    page = wsclient.WebSocket(port, socket_path(port))
    page.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    for _ in range(64):
        page.send(json.dumps({"type": CONTROL["FRAME"]}))
    return page


def test_the_view_of_qemu_outlives_its_bridge(browser, qemu, kernel_image):
    vm = Qemu(kernel_image, keep_memory_file=True)
    # The bridge's own monitor: QMP serves one client per socket.
    bridge_qmp = os.path.join(vm.workdir, "bridge-qmp.sock")
    vm.extra_args += ["-qmp", "unix:%s,server=on,wait=off" % bridge_qmp]
    binary = bridge_binary(build_dir())
    with vm, Bridge(binary, vm.mem_path, vm.serial_log, pid=vm.proc.pid, qmp=bridge_qmp) as first:
        vm.wait_for_serial(STEADY_STATE_ROW, BOOT_TIMEOUT_S)
        page = browser.open(first.url)
        wait_transcript(browser, page)
        with contextlib.closing(greedy_page(first.port)):
            vm.pause()
            browser.wait("quorvel.state.run === 'paused'", PAGE_TIMEOUT_S, "QEMU shown paused",
                         page)
            want = opaque(vm.read_phys(FRAMEBUFFER_BASE, SCREEN_BYTES))
            deadline = time.monotonic() + PAGE_TIMEOUT_S
            while (got := browser.pixels(page)) != want and time.monotonic() < deadline:
                time.sleep(0.2)
            assert got == want, "paused: %s" % first_difference(got, want)
        port = first.port
        first.stop()
        browser.wait("!quorvel.state.connected", PAGE_TIMEOUT_S, "the page sees the bridge gone",
                     page)
        assert "retrying" in browser.eval("document.getElementById('state').textContent", page)
        with Bridge(binary, vm.mem_path, vm.serial_log, pid=vm.proc.pid, qmp=bridge_qmp,
                    port=port):
            browser.wait("quorvel.state.connected && quorvel.state.run === 'paused'",
                         PAGE_TIMEOUT_S, "the page reconnects by itself", page)
            assert terminal(browser, page) == TRANSCRIPT
            last = browser.pixels(page)
            vm.qmp.command("quit")
            browser.wait("quorvel.state.run === 'exited'", PAGE_TIMEOUT_S, "QEMU shown exited",
                         page)
            shown = browser.eval("document.getElementById('state').textContent", page)
            assert shown == "QEMU exited", shown
            assert browser.pixels(page) == last, "the picture changed after QEMU exited"
    browser.eval("location.href = 'about:blank', true", page)
