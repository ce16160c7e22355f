"""Keys typed into the page's console reach a guest that reads COM1: the
echo image (tests/vm/images/serial_echo.S, COM1's receive interrupt through
the 8259, hlt between bytes) booted in the page echoes what is typed byte
for byte, shortcuts included, while the repo's kernel, which reads nothing,
leaves every key to the page; out of the console the keys stay the page's.
A guest that polls COM1 (serial_poll.S) gets the keys too."""
# ctest-timeout: 300

import os

from qemu.harness import build_dir
# The browser, the site and a booted page: test_web's fixtures.
from test_web import BOOT_TIMEOUT_S, PAGE_TIMEOUT_S, browser, page, serial, site  # noqa: F401

ECHO = os.path.join("tests", "vm", "images", "serial_echo.elf")
POLL = os.path.join("tests", "vm", "images", "serial_poll.elf")
READY = b"ready\n"
TITLE = "document.getElementById('console-input').textContent"
# Keys pressed in the focused console and the bytes a terminal sends for
# each; the page's own keys among them.
TYPED = [("h", b"h"), ("i", b"i"), (" ", b" "), ("2", b"2"), ("s", b"s"), ("?", b"?"),
         ("0", b"0"), ("f", b"f"), ("Enter", b"\r"), ("Backspace", b"\x7f"),
         ("ArrowUp", b"\x1b[A")]
# Pasted text goes the same way: UTF-8, a line end as CR.
PASTED = "é€\n"


def test_an_interrupt_driven_image_echoes_what_is_typed(browser, page):
    assert browser.eval(TITLE, page) == "COM1, input off", "the kernel reads no COM1"
    with open(os.path.join(build_dir(), ECHO), "rb") as f:
        browser.set_file("#boot", "serial_echo.elf", f.read(), page)
    browser.wait("quorvel.state.image === 'serial_echo.elf' && quorvel.state.input"
                 " && quorvel.state.run === 'waiting'", BOOT_TIMEOUT_S, "the echo image waits",
                 page)
    assert serial(browser, page) == READY
    assert browser.eval(TITLE, page) == "COM1, input on"
    # Out of the console a key is the page's and reaches no guest.
    browser.eval("document.activeElement.blur(), true", page)
    browser.press("2", page)
    browser.wait("quorvel.state.zoom === 2", PAGE_TIMEOUT_S, "key 2 outside the console", page)
    assert serial(browser, page) == READY
    browser.click("#console", page)
    # The status region is read out on every change: a key's wake and the
    # wait after its echo must not change it.
    browser.eval("(() => { window.stateChanges = 0; new MutationObserver(() => window.stateChanges++)"
                 ".observe(document.getElementById('state'), { childList: true,"
                 " characterData: true, subtree: true }); return true; })()", page)
    want = READY
    for key, sent in TYPED:
        browser.press(key, page)
        want += sent
        browser.wait("quorvel.terminal.byteCount === %d" % len(want), PAGE_TIMEOUT_S,
                     "the echo of %r" % key, page)
        assert serial(browser, page) == want, "after %r" % key
    browser.eval("quorvel.terminal.term.paste(%r), true" % PASTED, page)
    want += PASTED.replace("\n", "\r").encode()
    browser.wait("quorvel.terminal.byteCount === %d" % len(want), PAGE_TIMEOUT_S,
                 "the echo of the paste", page)
    assert serial(browser, page) == want
    # None of the page's keys acted.
    shown = browser.eval("[quorvel.state.zoom, quorvel.state.run, !!document.fullscreenElement,"
                         " document.getElementById('keys').open]", page)
    assert shown == [2, "waiting", False, False], shown
    assert browser.eval("window.stateChanges", page) == 0, "the status changed as keys were typed"
    browser.press(".", page)
    browser.wait("quorvel.state.run === 'halted'", PAGE_TIMEOUT_S, "the image ends", page)
    assert serial(browser, page) == want + b".\ndone\n"
    # A machine stopped for good reads nothing: the keys are the page's again.
    assert browser.eval(TITLE, page) == "COM1, input off"
    browser.click("#console", page)
    browser.press("1", page)
    browser.wait("quorvel.state.zoom === 1", PAGE_TIMEOUT_S, "key 1 in the console", page)


def test_a_polling_image_echoes_too(browser, page):
    with open(os.path.join(build_dir(), POLL), "rb") as f:
        browser.set_file("#boot", "serial_poll.elf", f.read(), page)
    browser.wait("quorvel.state.image === 'serial_poll.elf' && quorvel.state.input",
                 BOOT_TIMEOUT_S, "the polling image reads COM1", page)
    assert browser.eval(TITLE, page) == "COM1, input on"
    browser.click("#console", page)
    for key in ("a", "?", "."):
        browser.press(key, page)
    browser.wait("quorvel.state.run === 'halted'", PAGE_TIMEOUT_S, "the image ends", page)
    assert serial(browser, page) == READY + b"a?.\ndone\n"
