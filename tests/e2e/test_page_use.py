"""The page as a person uses it, in headless Chromium: keys that act
whatever has focus and never click a button twice, Tab out of the
console, `?` listing every key; fit at the sizes people have (never below
1x by default, the page scrolling instead), a canvas of the size a
machine's LOADED names, fullscreen at the zoom asked;
the boot log's logo drawn with its strokes joined from row to row; the
booted image's name, a 32-bit image booting, the kernel offered back; a
file too large refused unread; no failed request on load."""
# ctest-timeout: 300

import os
import time
import unicodedata

from qemu.harness import build_dir
from qemu.transcript import TRANSCRIPT
# The browser, the site and a booted page: test_web's fixtures.
from test_web import (BOOT_TIMEOUT_S, PAGE_TIMEOUT_S, browser, page, serial,  # noqa: F401
                      site, wait_row_12)

HELLO32 = os.path.join("tests", "vm", "images", "hello32.elf")
HELLO32_LINE = b"hello from a 32-bit PVH image\r\n"


def settle(browser, page):
    """Two display refreshes: the layout of a change has been applied."""
    browser.eval("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))", page)


def clicks_on(browser, page, selector):
    """A counter of clicks on selector, read back by clicks()."""
    browser.eval("(() => { window.clicked = 0; document.querySelector(%r).addEventListener("
                 "'click', () => window.clicked++); return true; })()" % selector, page)


def test_space_after_a_click_pauses_and_never_clicks_again(browser, page):
    for button in ("#save", "#restart"):
        clicks_on(browser, page, button)
        machines = browser.eval("quorvel.state.serialResets", page)
        browser.click(button, page)
        if button == "#restart":
            # The old machine runs until the new one has booted: a pause
            # before then would go to the old one.
            browser.wait("quorvel.state.serialResets > %d" % machines, PAGE_TIMEOUT_S,
                         "the new machine", page)
        browser.wait("quorvel.state.run === 'running'", PAGE_TIMEOUT_S, "running", page)
        browser.press(" ", page)
        browser.wait("quorvel.state.run === 'paused'", PAGE_TIMEOUT_S, "%s, space: paused" % button,
                     page)
        time.sleep(0.3)
        assert browser.eval("window.clicked", page) == 1, "space clicked %s again" % button
        assert browser.eval("document.activeElement.id", page) == button[1:]
        browser.press(" ", page)
        browser.wait("quorvel.state.run === 'running'", PAGE_TIMEOUT_S, "resumed", page)
        assert browser.eval("window.clicked", page) == 1


# Keys pressed with the console focused, and what each must have done.
CONSOLE_KEYS = [("2", "quorvel.state.zoom === 2"), ("s", "quorvel.state.zoom === 'smooth'"),
                ("0", "quorvel.state.zoom === 'fit'"), (" ", "quorvel.state.run === 'paused'"),
                (" ", "quorvel.state.run === 'running'")]
IN_CONSOLE = "!!document.activeElement.closest('#console')"


def test_shortcuts_with_the_console_focused_and_tab_out(browser, page):
    browser.click("#console", page)
    assert browser.eval(IN_CONSOLE, page), "a click does not focus the console"
    for key, done in CONSOLE_KEYS:
        browser.press(key, page)
        browser.wait(done, PAGE_TIMEOUT_S, "key %r in the console" % key, page)
        assert browser.eval(IN_CONSOLE, page)
    assert serial(browser, page) == TRANSCRIPT, "a key reached the machine or the terminal"
    # The console is the page's last stop: Tab leaves the page's controls
    # behind it, Shift+Tab goes back to the one before it.
    for key, then in (("Tab", None), ("Shift+Tab", "download-log")):
        browser.click("#console", page)
        browser.press(key, page)
        assert not browser.eval(IN_CONSOLE, page), "%s stays in the console" % key
        if then:
            assert browser.eval("document.activeElement.id", page) == then, key


def test_question_mark_lists_every_key(browser, page):
    browser.click("#console", page)
    browser.press("?", page)
    assert browser.eval("document.getElementById('keys').open", page)
    listed = browser.eval("[...document.querySelectorAll('#keys-list kbd')]"
                          ".map((k) => k.textContent)", page)
    assert listed == ["+", "=", "-", "0", "1", "2", "3", "4", "s", "f", "space", ".", "?"], listed
    footer = browser.eval("[...document.querySelectorAll('footer kbd')].map((k) => k.textContent)",
                          page)
    assert footer == ["+", "-", "0", "1-4", "s", "f", "space", ".", "?"], footer
    browser.press("Escape", page)
    assert not browser.eval("document.getElementById('keys').open", page)
    browser.press("?", page)
    browser.press("?", page)
    assert not browser.eval("document.getElementById('keys').open", page)


# Window sizes, the scale fit must choose there, and whether the page then
# scrolls; the terminal beside the screen, or below it at the full width.
SIZES = [((1920, 1080), 2, False), ((1366, 768), 1, False), ((800, 600), 1, True),
         ((390, 844), 1, True)]
LAYOUT = """(() => {
  const r = (id) => document.getElementById(id).getBoundingClientRect();
  return { scale: quorvel.state.scale, crisp: quorvel.state.crisp, canvas: r('screen').width,
    arrangement: quorvel.state.arrangement,
    scrolls: document.body.classList.contains('scrolls'),
    pageWidth: document.documentElement.scrollWidth, consoleWidth: r('console-panel').width,
    viewWidth: document.documentElement.clientWidth,
    consoleHeight: r('console').height,
    boxScrolls: document.getElementById('screen-box').scrollWidth >
      document.getElementById('screen-box').clientWidth };
})()"""


def test_fit_never_below_1x_and_uses_the_width(browser, page):
    sizes = browser.eval("import('./layout.js').then((l) => [l.GAP, l.TERMINAL_MIN_WIDTH,"
                         " l.TERMINAL_MIN_HEIGHT])", page)
    gap, terminal_width, terminal_height = sizes
    browser.press("0", page)
    try:
        for (width, height), scale, scrolls in SIZES:
            browser.viewport(width, height, page)
            settle(browser, page)
            got = browser.eval(LAYOUT, page)
            where = "%dx%d: %r" % (width, height, got)
            assert (got["scale"], got["crisp"], got["canvas"]) == (scale, True, 640 * scale), where
            assert got["scrolls"] == scrolls, where
            assert got["pageWidth"] <= width, "the page scrolls sideways: " + where
            if got["arrangement"] == "below":
                # The width within the page's scroll bar, where a browser draws one beside it.
                assert abs(got["consoleWidth"] - (got["viewWidth"] - 2 * gap)) <= 1, where
            else:
                assert got["consoleWidth"] >= terminal_width, where
            assert got["consoleHeight"] >= terminal_height, where
            # Narrower than the screen: the screen's own box scrolls, not the page.
            assert got["boxScrolls"] == (width < 640 + 2 * gap), where
    finally:
        browser.viewport(1600, 900, page)


# A LOADED as the machine sends it, of another display; the rest as the
# running machine's.
FAKE_LOADED = """import('./protocol.js').then(({ Message, Loaded }) => {
  const b = quorvel.backend;
  b.receive({ type: Message.LOADED, [Loaded.OK]: true, [Loaded.MESSAGE]: '', [Loaded.MACHINE]: b.machine,
    [Loaded.LABEL]: b.label, [Loaded.IMAGE]: quorvel.state.image, [Loaded.BASE]: %d, [Loaded.WIDTH]: %d,
    [Loaded.HEIGHT]: %d, [Loaded.CAN_BOOT]: b.canBoot, [Loaded.CAN_SET_SPEED]: b.canSetSpeed,
    [Loaded.CAN_STEP_FRAMES]: b.canStepFrames, [Loaded.CAN_INPUT]: b.canInput });
  return true;
})"""
SHOWN = """[quorvel.canvas.width, quorvel.canvas.height, quorvel.state.scale,
  quorvel.canvas.getBoundingClientRect().width, quorvel.canvas.getBoundingClientRect().height,
  quorvel.canvas.getAttribute('aria-label'), document.getElementById('screen-size').textContent]"""
# At 1920x1080, fit: (base, width, height, scale).
DISPLAYS = [(0x100000, 320, 200, 4), (0x4000000, 640, 400, 2)]


def test_another_display_gets_a_canvas_of_its_size(browser, page):
    browser.viewport(1920, 1080, page)
    browser.press("0", page)
    browser.press(" ", page)
    try:
        for base, width, height, scale in DISPLAYS:
            browser.eval(FAKE_LOADED % (base, width, height), page)
            settle(browser, page)
            shown = browser.eval(SHOWN, page)
            assert shown == [width, height, scale, width * scale, height * scale,
                             "The virtual machine's screen, %d by %d pixels" % (width, height),
                             "%d × %d at %#x" % (width, height, base)], shown
    finally:
        browser.viewport(1600, 900, page)


# Fullscreen at 1366x768 for each zoom: (key, scale, crisp).
FULLSCREEN = [("0", 1, True), ("2", 2, True), ("s", 768 / 400, False)]


def test_fullscreen_keeps_the_zoom_chosen(browser, page):
    browser.viewport(1366, 768, page)
    try:
        for key, scale, crisp in FULLSCREEN:
            browser.press(key, page)
            browser.press("f", page)
            browser.wait("document.fullscreenElement && quorvel.state.arrangement === 'alone'",
                         PAGE_TIMEOUT_S, "fullscreen", page)
            settle(browser, page)
            got = browser.eval("[quorvel.state.scale, quorvel.state.crisp,"
                               " quorvel.canvas.getBoundingClientRect().width]", page)
            assert got[1] == crisp and abs(got[0] - scale) < 1e-9, (key, got)
            assert got[2] == int(640 * scale), (key, got)
            browser.press("f", page)
            browser.wait("!document.fullscreenElement", PAGE_TIMEOUT_S, "fullscreen left", page)
    finally:
        browser.press("0", page)
        browser.viewport(1600, 900, page)


def arms(char):
    """(up, down): whether a box-drawing character's strokes reach the top
    and the bottom edge of its cell, from its Unicode name."""
    name = unicodedata.name(char, "")
    if not name.startswith("BOX DRAWINGS") or "DASH" in name or "DIAGONAL" in name:
        return False, False
    words = name.split()
    vertical = "VERTICAL" in words
    return vertical or "UP" in words, vertical or "DOWN" in words


def lit(pixel, background):
    return sum(abs(a - b) for a, b in zip(pixel[:3], background)) > 120


def test_logo_strokes_meet_between_rows(browser, page):
    renderer = browser.eval("quorvel.terminal.renderer", page)
    webgl = browser.eval("!!document.createElement('canvas').getContext('webgl2')", page)
    if browser.name == "firefox" and not webgl:
        # Headless Firefox ESR has no WebGL on this machine (it gets none in
        # headless mode, GPU or not): the console must fall back to the DOM
        # renderer and still show the log, whose strokes it cannot join.
        assert renderer == "dom"
        return
    assert renderer == "webgl", "no WebGL terminal"
    geometry = browser.eval("""(() => {
      const t = quorvel.terminal.term, r = t.element.querySelector('.xterm-screen')
        .getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width / t.cols, h: r.height / t.rows,
        top: t.buffer.active.viewportY };
    })()""", page)
    assert geometry["top"] == 0, "the logo scrolled out of view"
    rows = TRANSCRIPT.decode("utf-8").split("\r\n")[:4]  # an empty line, then the logo's three
    cw, ch = geometry["w"], geometry["h"]
    clip = {"x": geometry["x"], "y": geometry["y"], "width": cw * max(map(len, rows)),
            "height": ch * len(rows)}
    width, height, pixels = browser.screenshot(clip, page)
    at = lambda x, y: pixels[(y * width + x) * 4:(y * width + x) * 4 + 4]  # noqa: E731
    background = at(0, 0)[:3]
    joins = 0
    for r in range(1, len(rows) - 1):
        for c, char in enumerate(rows[r]):
            below = rows[r + 1][c] if c < len(rows[r + 1]) else " "
            if not (arms(char)[1] and arms(below)[0]):
                continue
            # The pixel rows either side of the boundary, within the cell:
            # a stroke lit in both at the same column.
            edge = round((r + 1) * ch)
            xs = range(int(c * cw) + 1, int((c + 1) * cw) - 1)
            above_lit = {x for x in xs if lit(at(x, edge - 1), background)}
            below_lit = {x for x in xs if lit(at(x, edge), background)}
            assert above_lit & below_lit, "row %d col %d: %r over %r do not meet (%s / %s)" % (
                r, c, char, below, sorted(above_lit), sorted(below_lit))
            joins += 1
    assert joins >= 8, "only %d strokes cross a row boundary in the logo" % joins


def test_a_32_bit_image_its_name_and_the_kernel_back(browser, page):
    assert browser.eval("document.getElementById('image-name').textContent", page) == "kernel.elf"
    assert browser.eval("document.getElementById('boot-kernel').hidden", page)
    with open(os.path.join(build_dir(), HELLO32), "rb") as f:
        browser.set_file("#boot", "hello32.elf", f.read(), page)
    browser.wait("quorvel.state.image === 'hello32.elf' && quorvel.state.run === 'halted'",
                 BOOT_TIMEOUT_S, "the 32-bit image halts", page)
    assert serial(browser, page) == HELLO32_LINE
    shown = browser.eval("""[document.getElementById('image-name').textContent,
      document.getElementById('state').textContent, document.getElementById('pause').disabled,
      document.getElementById('boot-kernel').hidden]""", page)
    assert shown[0] == "hello32.elf", shown
    assert shown[1].startswith("halted") and "halted: halted" not in shown[1], shown
    assert shown[2:] == [True, False], "after a halt: Pause off, the kernel offered: %r" % shown
    browser.click("#boot-kernel", page)
    wait_row_12(browser, page)
    assert serial(browser, page) == TRANSCRIPT
    assert browser.eval("[quorvel.state.image, document.getElementById('boot-kernel').hidden,"
                        " document.getElementById('pause').disabled]", page) == ["kernel.elf", True,
                                                                                 False]


def test_a_file_too_large_is_refused_unread(browser, page):
    shown = browser.eval("""(async () => {
      let read = false;
      const huge = { name: "huge.elf", size: 300e6,
        arrayBuffer() { read = true; return new ArrayBuffer(0); } };
      await quorvel.bootFile(huge);
      return [quorvel.state.message, read, quorvel.state.image];
    })()""", page)
    words = "larger than 256 MiB, the largest image file the loader takes"
    assert shown[0] == "huge.elf: " + words, shown
    assert shown[1:] == [False, "kernel.elf"], shown


def test_no_request_fails_on_load(browser, site):
    browser.call(cmd="logs")  # what earlier pages logged
    index = browser.open(site)
    try:
        wait_row_12(browser, index)
        failed = [m for m in browser.call(cmd="logs") if "Failed to load" in m or "404" in m]
        assert not failed, failed
    finally:
        browser.eval("location.href = 'about:blank', true", index)
