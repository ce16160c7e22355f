"""QEMU's pace and the page's controls against the real kernel: the image
boots and animates both paced (the default SPEED) and unpaced (max); through
the bridge, pause stops the frame counter and resume starts it again, and
restart boots the image again from its first serial byte, the log starting
over with exactly the transcript; /status says what QEMU does."""
# ctest-timeout: 300

import json
import time
import urllib.request

import pytest

import testenv
from kit import protocol
from kit.protocol import BRIDGE_STATUS, MESSAGE, SERIAL, STATUS
from qemu import pace, readout
from qemu.harness import Qemu
from qemu.transcript import STEADY_STATE_ROW, TRANSCRIPT

BOOT_TIMEOUT_S = 120
WATCH_S = 0.5
CONTROL_TIMEOUT_S = 10


@pytest.fixture(scope="module")
def decoder(source):
    return readout.FramesReadout(source)


def frames_advance(vm, decoder, seconds=WATCH_S):
    _, f0 = readout.frame_now(vm, decoder)
    time.sleep(seconds)
    _, f1 = readout.frame_now(vm, decoder)
    return f0, f1


@pytest.mark.parametrize("speed", [pace.DEFAULT_SPEED, "max"])
def test_paced_and_unpaced_boot_and_animate(kernel_image, build, qemu, decoder, speed):
    paced = pace.Pace.of_image(kernel_image, build)
    with Qemu(kernel_image, extra_args=paced.icount_args(speed)) as vm:
        assert vm.wait_for_serial(STEADY_STATE_ROW, BOOT_TIMEOUT_S) == TRANSCRIPT
        f0, f1 = frames_advance(vm, decoder)
        assert f1 > f0, "SPEED=%s: the frame counter stood at %d" % (speed, f0)


def status(url):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(url + "status", timeout=CONTROL_TIMEOUT_S) as reply:
        return json.loads(reply.read())


def control(page, what):
    """A control as the page sends it; the bridge answers only a failure."""
    page.send_control(what)


def wait_status(url, key, want, timeout=CONTROL_TIMEOUT_S):
    deadline = time.monotonic() + timeout
    while (got := status(url)).get(key) != want:
        if time.monotonic() > deadline:
            pytest.fail("/status %s stayed %r, not %r: %r" % (key, got.get(key), want, got))
        time.sleep(0.1)
    return got


def serial_log_of_new_boot(page):
    """What the socket sends of the log after its RESET: the new boot's."""
    log, reset = b"", False
    deadline = time.monotonic() + BOOT_TIMEOUT_S
    while STEADY_STATE_ROW not in log:
        if time.monotonic() > deadline:
            pytest.fail("the new boot's log did not arrive: %r" % log[-400:])
        m = page.next()
        assert m["type"] != MESSAGE["NOTICE"], m
        if m["type"] == MESSAGE["RESET"]:
            log, reset = b"", True
        elif m["type"] == MESSAGE["SERIAL"] and reset:
            log += m[SERIAL["BYTES"]]
    return log


def test_pause_resume_restart_through_the_bridge(kernel_image, qemu, build, decoder):
    speed = pace.DEFAULT_SPEED
    paced = pace.Pace.of_image(kernel_image, build)
    with testenv.paced_qemu_with_bridge(kernel_image, build, BOOT_TIMEOUT_S) as (vm, bridge):
        url = bridge.url
        first = wait_status(url, STATUS["STATE"], "running")
        assert (first[STATUS["SPEED"]], first[STATUS["ASKED_IPS"]]) == \
            (speed, paced.asked_ips(speed))
        # The frame rate that pace gives, as make run says it.
        assert first[BRIDGE_STATUS["INSTRUCTIONS_PER_FRAME"]] == round(paced.instructions_per_frame)
        assert first[STATUS["ASKED_FPS"]] == pytest.approx(paced.frames_per_second(speed),
                                                           abs=0.05)
        assert first[BRIDGE_STATUS["SERIAL_BYTES"]] == len(TRANSCRIPT)  # nobody watches the console
        # Sampled once a second: a number soon, and not an absurd one.
        deadline = time.monotonic() + CONTROL_TIMEOUT_S
        while (achieved := status(url)[STATUS["ACHIEVED_IPS"]]) is None:
            assert time.monotonic() < deadline, "achievedIps stayed null"
            time.sleep(0.2)
        assert 0 < achieved < 4 * paced.asked_ips(speed), achieved

        with protocol.Page(bridge.port) as page:
            assert page.status == 101
            assert page.until(MESSAGE["SERIAL"])[SERIAL["BYTES"]] == TRANSCRIPT
            control(page, "PAUSE")
            assert wait_status(url, STATUS["STATE"], "paused")[STATUS["ACHIEVED_IPS"]] == 0
            # Read without the harness's pause and resume, which would undo
            # this one: the whole picture stands still.
            shown = vm.screen()
            time.sleep(WATCH_S)
            assert vm.screen() == shown, "paused, yet the screen changed"
            control(page, "RESUME")
            wait_status(url, STATUS["STATE"], "running")
            f0, f1 = frames_advance(vm, decoder)
            assert f1 > f0, "resumed, yet the frame counter stood at %d" % f0

            for _ in range(2):  # a second restart must work as well as the first
                control(page, "RESTART")
                assert serial_log_of_new_boot(page) == TRANSCRIPT
        after = wait_status(url, STATUS["STATE"], "running")
        assert after[BRIDGE_STATUS["SERIAL_BYTES"]] == len(TRANSCRIPT)
        assert vm.alive(), "QEMU ended on a restart"
        # The file holds both boots; the new one starts right after the old.
        assert vm.serial() == TRANSCRIPT * 3
        f0, f1 = frames_advance(vm, decoder)
        assert f1 > f0
