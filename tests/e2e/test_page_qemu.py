"""The page's controls with QEMU behind the bridge, in headless Chromium and
Firefox: the page says it shows QEMU and at what pace; its Pause button
stops the picture and the frames drawn, Resume starts them again; Restart
boots the image again, and the terminal starts over and shows exactly the
transcript."""
# ctest-timeout: 300

import time

import pytest

import testenv
from qemu import pace
from qemu.transcript import TRANSCRIPT

BOOT_TIMEOUT_S = 120
PAGE_TIMEOUT_S = 20
WATCH_S = 1.0
TERMINAL = "Array.from(quorvel.terminal.bytes())"


@pytest.fixture(scope="module", params=testenv.BROWSER_NAMES)
def browser(request, source):
    with testenv.browser(request.param, source) as b:
        yield b


def terminal(browser):
    return bytes(browser.eval(TERMINAL))


def test_pause_resume_restart_from_the_page(kernel_image, qemu, build, browser):
    speed = pace.DEFAULT_SPEED
    paced = pace.Pace.of_image(kernel_image, build)
    with testenv.paced_qemu_with_bridge(kernel_image, build, BOOT_TIMEOUT_S) as (_, bridge):
        browser.open(bridge.url)
        browser.wait("quorvel.state.connected && quorvel.state.qemu === 'running'",
                     PAGE_TIMEOUT_S, "the page shows QEMU running")
        assert "QEMU" in browser.eval("document.getElementById('machine-name').textContent")
        assert browser.eval("document.getElementById('speed').disabled"), \
            "QEMU's pace is fixed when it starts; the page must not offer to change it"
        browser.wait("quorvel.state.askedIps === %d" % paced.asked_ips(speed), PAGE_TIMEOUT_S,
                     "the asked rate shown")
        # And the frame rate it gives.
        fps = "of %g frames/s" % round(paced.frames_per_second(speed), 1)
        browser.wait("document.getElementById('rate').textContent.includes(%r)" % fps,
                     PAGE_TIMEOUT_S, "the frame rate of QEMU's pace shown")
        browser.wait("%s.length === %d" % (TERMINAL, len(TRANSCRIPT)), PAGE_TIMEOUT_S,
                     "the boot log in the terminal")
        assert terminal(browser) == TRANSCRIPT

        browser.click("#pause")
        browser.wait("quorvel.state.qemu === 'paused'", PAGE_TIMEOUT_S, "QEMU shown paused")
        assert browser.eval("document.getElementById('pause').textContent") == "Resume"
        time.sleep(0.3)  # the bridge's last capture after the guest stopped
        updates, picture = browser.eval("quorvel.state.updates"), browser.pixels()
        time.sleep(WATCH_S)
        assert browser.pixels() == picture, "paused, yet the picture changed"
        assert browser.eval("quorvel.state.updates") == updates, "paused, yet frames were drawn"

        browser.click("#pause")
        browser.wait("quorvel.state.qemu === 'running' && quorvel.state.updates > %d" % updates,
                     PAGE_TIMEOUT_S, "frames again after Resume")
        assert browser.pixels() != picture

        resets = browser.eval("quorvel.state.serialResets")
        browser.click("#restart")
        # The terminal starts over at the reset and fills with the new boot.
        browser.wait("quorvel.state.serialResets > %d && %s.length >= %d"
                     % (resets, TERMINAL, len(TRANSCRIPT)), BOOT_TIMEOUT_S, "the new boot's log")
        assert terminal(browser) == TRANSCRIPT
        browser.wait("quorvel.state.qemu === 'running'", PAGE_TIMEOUT_S, "running after restart")
        assert not browser.eval("quorvel.state.message"), browser.eval("quorvel.state.message")
