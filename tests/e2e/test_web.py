"""The machine in the page: the static site of `make web` served from
loopback by a plain file server, opened in headless Chromium and Firefox
(every test runs in each). The kernel boots in the page's worker; Save PNG
and the log's download are what the page shows; pictures are whole frames,
saved and stepped; a broken file, picked or dropped, leaves the running
machine alone; restart, the pace and the layout behave. What both machines
do alike is checked through both in test_browser.py."""
# ctest-timeout: 300

import base64
import json
import os
import struct
import time

import pytest

import testenv
from kit.browser import served_site
from qemu.pngio import decode_png
from kit.checks import first_difference, opaque
from qemu.harness import build_dir, source_dir
from kit.oracle import FrameOracle
from kit.protocol import STATUS
from qemu.transcript import STEADY_STATE_ROW, TRANSCRIPT

BOOT_TIMEOUT_S = 60
PAGE_TIMEOUT_S = 20
SERIAL = "quorvel.terminal.bytes()"
with open(os.path.join(source_dir(), "web", "pace.json")) as _f:
    PACE = json.load(_f)


@pytest.fixture(scope="module")
def site():
    with served_site(build_dir()) as url:
        yield url


@pytest.fixture(scope="module", params=testenv.BROWSER_NAMES)
def browser(request):
    with testenv.browser(request.param, source_dir()) as b:
        yield b


@pytest.fixture()
def page(browser, site):
    """A fresh page with the kernel booted to its steady state."""
    index = browser.open(site)
    wait_row_12(browser, index)
    yield index
    browser.eval("location.href = 'about:blank', true", index)


def serial(browser, page):
    return bytes(browser.eval("Array.from(%s)" % SERIAL, page))


def wait_row_12(browser, page):
    browser.wait("quorvel.state.machine === 'browser'", PAGE_TIMEOUT_S, "worker back end", page)
    row = list(STEADY_STATE_ROW)
    browser.wait("(() => { const b = %s, r = %s; if (b.length < r.length) return false;"
                 " return r.every((x, i) => b[b.length - r.length + i] === x); })()"
                 % (SERIAL, row), BOOT_TIMEOUT_S, "the boot log's last row", page)


def instructions(browser, page):
    return browser.eval("quorvel.state.instructions", page)


def test_save_png_and_serial_log_download(browser, page):
    browser.click("#pause", page)
    browser.wait("quorvel.state.run === 'paused'", PAGE_TIMEOUT_S, "paused", page)
    time.sleep(0.3)  # a frame asked for before the pause may still arrive
    name, png = browser.download("#save", page)
    assert name.endswith(".png")
    width, height, saved = decode_png(png)
    assert (width, height, saved) == (640, 400, browser.pixels(page)), "the PNG is not the canvas"
    name, log = browser.download("#download-log", page)
    assert name.endswith(".log") and log == TRANSCRIPT


# The canvas and the guest frame whose end it shows, read in one task.
PICTURE = """(() => {
  const c = quorvel.canvas, data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  let text = "";
  for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
  return [quorvel.state.pictureFrame, btoa(text)];
})()"""
PICTURES = 60


def picture(browser, page):
    frame, data = browser.eval(PICTURE, page)
    return frame, base64.b64decode(data)


def set_speed(browser, value, page):
    browser.eval("(() => { const s = document.getElementById('speed'); s.value = '%s';"
                 " s.dispatchEvent(new Event('change')); return true; })()" % value, page)


def test_pictures_are_whole_frames_saved_and_stepped(browser, page):
    # The boot log's last row comes just before the first frame.
    browser.wait("quorvel.state.pictureFrame !== null", PAGE_TIMEOUT_S, "a whole frame", page)
    with FrameOracle(build_dir()) as oracle:
        # At the default pace, and unpaced, where slices end inside frames
        # more often (a frame costlier than the one before does not fit).
        for speed in ("1", "max"):
            set_speed(browser, speed, page)
            # The boot screen may still be what is shown (Firefox draws its
            # first frame later than Chromium): it ends no frame.
            browser.wait("quorvel.state.pictureFrame !== null", PAGE_TIMEOUT_S,
                         "a whole frame shown", page)
            torn, frames = [], []
            for _ in range(PICTURES):
                frame, got = picture(browser, page)
                want = None if frame is None else opaque(oracle.frame(frame))
                if got != want:
                    torn.append("frame %s: %s" % (frame, want and first_difference(got, want)))
                frames.append(frame)
                time.sleep(0.05)
            assert not torn, "speed %s: %d of %d pictures are not the end of their frame: %s" % (
                speed, len(torn), PICTURES, torn[:3])
            assert len(set(frames)) > PICTURES // 2, "the pictures did not move on: %r" % frames
        set_speed(browser, "1", page)
        # Paused, Save PNG saves the whole frame shown; a step shows the next one.
        browser.click("#pause", page)
        browser.wait("quorvel.state.run === 'paused'", PAGE_TIMEOUT_S, "paused", page)
        time.sleep(0.3)  # a frame asked for before the pause may still arrive
        frame, shown = picture(browser, page)
        name, png = browser.download("#save", page)
        width, height, saved = decode_png(png)
        assert (width, height) == (640, 400) and saved == shown == opaque(oracle.frame(frame)), \
            "Save PNG at frame %d: %s" % (frame, first_difference(saved, opaque(oracle.frame(frame))))
        for step in range(1, 4):
            if step == 2:
                browser.press(".", page)  # the key does what the button does
            else:
                browser.click("#step", page)
            browser.wait("quorvel.state.pictureFrame === %d" % (frame + step), PAGE_TIMEOUT_S,
                         "step %d" % step, page)
            now, got = picture(browser, page)
            assert got == opaque(oracle.frame(now)), "after step %d: %s" % (
                step, first_difference(got, opaque(oracle.frame(now))))
            browser.wait("document.getElementById('rate').textContent.startsWith('frame %d ')"
                         % now, PAGE_TIMEOUT_S, "the status line's frame number", page)
        assert browser.eval("quorvel.state.run", page) == "paused"
    # As drawn: the display as the guest writes it, no frame to name.
    browser.click("#pause", page)
    browser.click("#as-drawn", page)
    updates = browser.eval("quorvel.state.updates", page)
    browser.wait("quorvel.state.updates > %d + 5 && quorvel.state.pictureFrame === null" % updates,
                 PAGE_TIMEOUT_S, "pictures as drawn", page)
    browser.click("#as-drawn", page)
    browser.wait("quorvel.state.pictureFrame !== null", PAGE_TIMEOUT_S, "whole frames again", page)


# Files the loader must refuse, each with the words the page must show.
def _elf_for_machine(kernel, machine):
    data = bytearray(kernel)
    struct.pack_into("<H", data, 18, machine)
    return bytes(data)


BROKEN = [
    ("notes.txt", lambda k: b"not an image at all\n", "not an ELF file", "input"),
    ("short.elf", lambda k: k[:40], "truncated file", "input"),
    ("arm.elf", lambda k: _elf_for_machine(k, 183), "not an x86-64 ELF file", "drop"),
]


def drop_file(browser, name, data, page):
    """Drops one file on the page, as dragging it from a file manager does."""
    browser.eval("""(() => {
      const bytes = Uint8Array.from(atob(%s), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], %s));
      document.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true }));
      return true;
    })()""" % (json.dumps(base64.b64encode(data).decode()), json.dumps(name)), page)


def test_broken_files_leave_the_machine_running(browser, page):
    kernel = open(os.path.join(build_dir(), "web", "kernel.elf"), "rb").read()
    log = serial(browser, page)
    for name, make, words, how in BROKEN:
        before = instructions(browser, page)
        if how == "drop":
            drop_file(browser, name, make(kernel), page)
        else:
            browser.set_file("#boot", name, make(kernel), page)
        shown = browser.wait("quorvel.state.message", PAGE_TIMEOUT_S, "%s refused" % name, page)
        assert shown.startswith(name + ": ") and words in shown, "%s: page says %r" % (name, shown)
        browser.wait("quorvel.state.instructions > %d" % before, PAGE_TIMEOUT_S,
                     "%s: the first machine runs on" % name, page)
        assert browser.eval("quorvel.state.image", page) == "kernel.elf"
        assert browser.eval("quorvel.state.run", page) == "running"
        assert serial(browser, page) == log, "%s: the serial log changed" % name
        browser.eval("quorvel.state.message = '', true", page)


def test_restart_boots_again(browser, page):
    browser.wait("quorvel.state.instructions > 0", PAGE_TIMEOUT_S, "a status report", page)
    log = serial(browser, page)
    old = browser.eval("quorvel.state.instructions", page)
    browser.click("#restart", page)
    browser.wait("quorvel.state.instructions < %d" % old, PAGE_TIMEOUT_S, "a fresh machine", page)
    wait_row_12(browser, page)
    assert serial(browser, page) == log, "the second boot wrote another log"


# The speed control's choices and the frame rate the machine is then asked
# for: multiples of the rate the animation was designed for.
FPS = PACE["frames_per_second"]
SPEEDS = [("0.25", FPS // 4, "of %d frames/s" % (FPS // 4)),
          ("4", FPS * 4, "of %d frames/s" % (FPS * 4)),
          ("max", None, "instr/s, unpaced"), ("1", FPS, "of %d frames/s" % FPS)]


def test_speed_control_sets_the_pace_asked(browser, page):
    for value, asked, words in SPEEDS:
        set_speed(browser, value, page)
        browser.wait("quorvel.state.askedFps === %s" % ("null" if asked is None else asked),
                     PAGE_TIMEOUT_S, "speed %s asked" % value, page)
        assert browser.eval("quorvel.state.askedIps", page) is None, "paced in instructions"
        shown = browser.eval("document.getElementById('rate').textContent", page)
        assert words in shown, "speed %s: the status line says %r" % (value, shown)
    # The guest's frames, counted at its frame entry, go on.
    first = browser.wait("quorvel.state.frame", PAGE_TIMEOUT_S, "a frame count", page)
    browser.wait("quorvel.state.frame > %d && quorvel.state.guestFps > 0" % first, PAGE_TIMEOUT_S,
                 "frames counted", page)
    assert browser.eval("document.getElementById('rate').textContent", page).startswith("frame ")


# Status reports as a worker sends them, and what the rates read then: the
# host is too slow when the rate falls more than 10 % short of the pace.
SHORT_OF_PACE = [
    ({"ASKED_FPS": FPS, "FPS": 100, "FRAME": 1234}, " · host too slow: 100 of %d frames/s" % FPS),
    ({"ASKED_FPS": FPS, "FPS": FPS - 8, "FRAME": 1234}, " · %d of %d frames/s" % (FPS - 8, FPS)),
    ({"ASKED_IPS": 125_000_000, "ACHIEVED_IPS": 41_000_000}, "host too slow: 41.0M of 125M instr/s"),
    ({"ASKED_IPS": 125_000_000, "ACHIEVED_IPS": 120_000_000}, "120M of 125M instr/s"),
]


def test_rates_say_when_the_host_is_too_slow(browser, page):
    for fields, words in SHORT_OF_PACE:
        report = {STATUS[k]: v for k, v in dict(fields, STATE="running", SPEED=1).items()}
        shown = browser.eval("""(() => {
          quorvel.backend.view.onStatus(%s);
          return document.getElementById("rate").textContent; })()""" % json.dumps(report), page)
        assert words in shown and ("host too slow" in shown) == ("host too slow" in words), \
            "%r: the status line says %r" % (report, shown)


# Window sizes and the scale fit must choose there; every pane inside.
# (Smaller windows, where the page scrolls: test_page_use.py.)
LAYOUTS = [((1920, 1080), 2), ((1280, 800), 1)]
PANES_INSIDE = """(() => {
  const inside = (id) => { const r = document.getElementById(id).getBoundingClientRect();
    return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; };
  return inside('screen') && inside('console');
})()"""


def test_fit_zoom_keys_and_fullscreen(browser, page):
    browser.press("0", page)
    for (width, height), scale in LAYOUTS:
        browser.viewport(width, height, page)
        browser.eval("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))",
                     page)
        shown = browser.eval("[quorvel.state.scale, quorvel.canvas.getBoundingClientRect().width,"
                             " quorvel.state.crisp]", page)
        assert shown == [scale, 640 * scale, True], "%dx%d: %r" % (width, height, shown)
        assert browser.eval(PANES_INSIDE, page), "%dx%d: a pane is cut off" % (width, height)
    browser.viewport(1600, 900, page)
    browser.press("2", page)
    assert browser.eval("quorvel.state.scale", page) == 2
    browser.press("-", page)
    assert browser.eval("quorvel.state.scale", page) == 1
    browser.press("0", page)
    # Fullscreen: the screen alone, at the largest whole scale of the window.
    browser.press("f", page)
    browser.wait("document.fullscreenElement && quorvel.state.arrangement === 'alone'",
                 PAGE_TIMEOUT_S, "fullscreen", page)
    shown = browser.eval("[document.fullscreenElement.id, quorvel.state.scale,"
                         " quorvel.canvas.getBoundingClientRect().width, innerWidth, innerHeight]",
                         page)
    # Headless Chromium keeps its 1600 x 900 window; headless Firefox takes
    # its screen's size.
    scale = min(shown[3] // 640, shown[4] // 400)
    assert scale >= 1 and shown[:3] == ["screen-panel", scale, 640 * scale], shown
    browser.press("f", page)
    browser.wait("!document.fullscreenElement && quorvel.state.arrangement === 'beside'",
                 PAGE_TIMEOUT_S, "fullscreen left", page)


# What a screen reader is told: (what, expression that must hold).
ACCESSIBLE = [
    ("the canvas has a name", "quorvel.canvas.getAttribute('aria-label').includes('screen')"),
    ("the panes are labelled by their titles",
     "[...document.querySelectorAll('main section')].every((s) =>"
     " document.getElementById(s.getAttribute('aria-labelledby')).textContent.trim())"),
    ("the state is a polite status region",
     "document.getElementById('state').getAttribute('role') === 'status'"),
    ("the rates are outside any live region",
     "!document.getElementById('rate').closest('[role=status], [aria-live=polite]')"),
    ("the page says where typed keys go",
     "document.body.textContent.includes('typed in the console goes to COM1')"),
]


def test_status_is_announced_only_when_it_changes(browser, page):
    for what, expr in ACCESSIBLE:
        assert browser.eval(expr, page), what
    changes = browser.eval("""new Promise((done) => {
      const count = { state: 0, rate: 0 };
      for (const id of Object.keys(count))
        new MutationObserver(() => count[id]++).observe(document.getElementById(id),
          { childList: true, characterData: true, subtree: true });
      setTimeout(() => done(count), 2500);
    })""", page)
    assert changes["state"] == 0, "the status region changed while nothing happened"
    assert changes["rate"] >= 2, "the rates were not updated: %r" % changes
