"""tools/qemu/capture.py end to end: the boot-screen capture, frame captures
from the capture image (the backdrop is the boot screen in every frame, and a
frame is the same bytes on every boot), and the failures it must report
(missing image, an image that never writes the boot log), with no QEMU
process and no guest-RAM file left behind by any run."""

import glob
import os
import signal
import subprocess
import sys
import time

import pytest

from qemu.pngio import decode_png
from kit.checks import Report
from qemu.elf import Elf
from qemu.harness import SCREEN_BYTES, memory_file_prefix, source_dir
from qemu.transcript import TRANSCRIPT
from testenv import expect_none

CAPTURE = os.path.join(source_dir(), "tools", "qemu", "capture.py")
RUN_TIMEOUT_S = 300
FILES = ("serial.log", "screen.rgba", "backdrop.rgba", "screen.png", "backdrop.png")
CLI_HLT = b"\xfa\xf4"
# Long enough for QEMU to be up and waiting for the boot log.
INTERRUPT_AFTER_S = 1.5


def capture(r, *args, signal_after=None):
    """(exit status, stderr) of one capture run; checks it left nothing.
    signal_after: (signal, seconds) to interrupt the run."""
    proc = subprocess.Popen([sys.executable, CAPTURE] + list(args), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if signal_after:
        time.sleep(signal_after[1])
        proc.send_signal(signal_after[0])
    try:
        _, err = proc.communicate(timeout=RUN_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
        r.expect(False, "capture %s did not finish within %d s" % (args, RUN_TIMEOUT_S))
    check_nothing_left(r, proc.pid)
    return proc.returncode, err


def check_nothing_left(r, pid):
    tag = memory_file_prefix(pid)
    r.expect(not glob.glob(tag + "*"), "guest RAM file left behind: %s" % glob.glob(tag + "*"))
    for cmdline in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(cmdline, "rb") as f:
                text = f.read()
        except OSError:
            continue
        r.expect(tag.encode() not in text, "QEMU left running: %s" % cmdline)


def read_outputs(r, out):
    files = {}
    for name in FILES:
        path = os.path.join(out, name)
        if r.expect(os.path.isfile(path), "no %s" % path):
            with open(path, "rb") as f:
                files[name] = f.read()
    return files


def check_outputs(r, files):
    for surface in ("screen", "backdrop"):
        raw = files.get(surface + ".rgba", b"")
        r.expect(len(raw) == SCREEN_BYTES, "%s.rgba has %d bytes" % (surface, len(raw)))
        png = decode_png(files.get(surface + ".png", b""))
        r.expect(png == (640, 400, raw), "%s.png is not %s.rgba" % (surface, surface))
    log = files.get("serial.log", b"")
    r.expect(log == TRANSCRIPT, "serial.log is not the transcript: it ends %r" % log[-70:])
    # Every pixel of the boot screen is painted, each with A = 255.
    r.expect(files.get("backdrop.rgba", b"")[3::4] == b"\xff" * (SCREEN_BYTES // 4),
             "backdrop has pixels with alpha other than 255")


def frame_screens(r, image, tmp, boot_backdrop):
    """{frame: screen bytes} of frames 0, 1, 2 and 2 again (a second boot)."""
    screens = {}
    for run, frame in enumerate((0, 1, 2, 2)):
        out = os.path.join(tmp, "frame-%d-%d" % (frame, run))
        status, err = capture(r, "--out", out, "--image", image, "--frame", str(frame))
        if not r.expect(status == 0, "capture of frame %d failed: %s" % (frame, err)):
            continue
        files = read_outputs(r, out)
        check_outputs(r, files)
        r.expect(files.get("backdrop.rgba") == boot_backdrop,
                 "frame %d: the backdrop is not the boot screen" % frame)
        if frame in screens:
            r.expect(files.get("screen.rgba") == screens[frame],
                     "frame %d differs between two boots" % frame)
        screens[frame] = files.get("screen.rgba")
    return screens


def check_frames(r, image, tmp, boot_backdrop):
    screens = frame_screens(r, image, tmp, boot_backdrop)
    if len(screens) == 3:
        r.expect(screens[0] != boot_backdrop, "frame 0 drew nothing over the boot screen")
        r.expect(screens[1] != screens[2], "frames 1 and 2 are the same picture")


def check_failures(r, image, tmp):
    status, err = capture(r, "--out", os.path.join(tmp, "none"), "--image",
                          os.path.join(tmp, "missing.elf"))
    r.expect(status != 0 and "no kernel image" in err, "missing image: %d %r" % (status, err))
    elf = Elf.load(image)
    data = bytearray(elf.data)
    at = elf.file_offset(elf.address("pvh_start"))
    data[at:at + len(CLI_HLT)] = CLI_HLT
    silent = os.path.join(tmp, "silent.elf")
    with open(silent, "wb") as f:
        f.write(data)
    status, err = capture(r, "--out", os.path.join(tmp, "silent"), "--image", silent,
                          "--timeout", "5")
    r.expect(status != 0 and "did not boot" in err, "silent image: %d %r" % (status, err))
    for sig in (signal.SIGINT, signal.SIGTERM):
        status, err = capture(r, "--out", os.path.join(tmp, "stopped"), "--image", silent,
                              signal_after=(sig, INTERRUPT_AFTER_S))
        r.expect(status != 0, "capture stopped by signal %d exited with 0" % sig)


@pytest.fixture(scope="module")
def boot_capture(qemu, kernel_image, tmp_path_factory):
    """The outputs of a boot-screen capture, and its failures."""
    r = Report()
    out = str(tmp_path_factory.mktemp("boot"))
    status, err = capture(r, "--out", out, "--image", kernel_image)
    files = read_outputs(r, out) if r.expect(status == 0, "boot-screen capture failed: %s"
                                             % err) else {}
    return files, r


def test_boot_screen_capture(boot_capture):
    files, r = boot_capture
    if files:
        check_outputs(r, files)
    expect_none(r.failures)


def test_frame_captures(boot_capture, capture_image, tmp_path):
    files, _ = boot_capture
    if not files:
        pytest.fail("no boot-screen capture to compare the backdrops with")
    r = Report()
    check_frames(r, capture_image, str(tmp_path), files.get("backdrop.rgba"))
    expect_none(r.failures)


def test_capture_reports_failures(qemu, kernel_image, tmp_path):
    r = Report()
    check_failures(r, kernel_image, str(tmp_path))
    expect_none(r.failures)
