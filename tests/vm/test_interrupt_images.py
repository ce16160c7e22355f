"""The images that install an IDT and take their own exceptions
(tests/vm/images/NAME.S, with NAME.serial beside it) in QEMU: COM1 must be
the transcript that the machine is held to (vm.Interrupts, and vm.wasm in
web.interrupt_images_test), up to QEMU's departures (tests/kit/images/departures.py).
An image with NAME.input receives it on COM1: QEMU's on its stdin, the
machines' before they start (when each byte reaches the guest follows from
what the guest does in both). NAME.cmdline, if there, is the command line
(QEMU's -append). A transcript without the
closing "done" line ends in a triple fault, which stops QEMU (-no-reboot)."""
# ctest-timeout: 300

import glob
import os
import subprocess
import time

import pytest

from kit.images.departures import gate_errors
from qemu.harness import source_dir
from testenv import built

IMAGE_SOURCES = os.path.join(source_dir(), "tests", "vm", "images")
IMAGE_BUILD = os.path.join("tests", "vm", "images")
DONE = b"done\n"
RUN_TIMEOUT_S = 60
POLL_S = 0.05

def transcripts():
    return sorted(os.path.basename(p)[:-len(".serial")]
                  for p in glob.glob(os.path.join(IMAGE_SOURCES, "*.serial")))


def as_the_processor_says(name, qemu_bytes):
    """QEMU's transcript with its known departures put as the processor has them."""
    lines = qemu_bytes.split(b"\n")
    for qemu_error, error in gate_errors(name):
        qemu_word, ours = b"%016x" % qemu_error, b"%016x" % error
        for i, line in enumerate(lines):
            words = line.split(b" ")
            # A handler's line: its tag, its entry flags, then the error code.
            if len(words) > 2 and words[2] == qemu_word:
                words[2] = ours
                lines[i] = b" ".join(words)
    return b"\n".join(lines)


def run_in_qemu(qemu, image, serial, given=None, cmdline=None):
    """COM1 until the image's "done" line, or until QEMU stops itself; with
    `given`, COM1 is QEMU's stdio and receives those bytes."""
    args = [qemu, "-machine", "pc", "-m", "128M", "-nodefaults", "-display", "none",
            "-no-reboot", "-kernel", image]
    if cmdline is not None:
        args += ["-append", cmdline]
    out = open(serial, "wb")
    if given is None:
        args += ["-serial", "file:%s" % serial]
    else:
        args += ["-chardev", "stdio,id=com1,signal=off", "-serial", "chardev:com1"]
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL if given is None else subprocess.PIPE,
                            stdout=subprocess.DEVNULL if given is None else out,
                            stderr=subprocess.PIPE)
    if given is not None:
        proc.stdin.write(given)
        proc.stdin.flush()
    deadline = time.monotonic() + RUN_TIMEOUT_S
    try:
        while proc.poll() is None and time.monotonic() < deadline:
            if os.path.exists(serial) and DONE in open(serial, "rb").read():
                break
            time.sleep(POLL_S)
        exited = proc.poll() is not None
    finally:
        if proc.poll() is None:
            proc.kill()
        if proc.stdin:
            proc.stdin.close()
        err = proc.stderr.read()
        proc.wait()
        out.close()
    with open(serial, "rb") as f:
        return f.read(), exited, err.decode(errors="replace")


def test_every_image_with_a_transcript_is_built():
    names = transcripts()
    assert len(names) >= 5, "no transcripts in %s" % IMAGE_SOURCES
    for name in names:
        built(os.path.join(IMAGE_BUILD, name + ".elf"))


@pytest.mark.parametrize("name", transcripts())
def test_qemu_writes_the_transcript(name, qemu, tmp_path):
    image = built(os.path.join(IMAGE_BUILD, name + ".elf"))
    with open(os.path.join(IMAGE_SOURCES, name + ".serial"), "rb") as f:
        want = f.read()
    given = os.path.join(IMAGE_SOURCES, name + ".input")
    if os.path.exists(given):
        with open(given, "rb") as f:
            given = f.read()
    else:
        given = None
    cmdline = os.path.join(IMAGE_SOURCES, name + ".cmdline")
    cmdline = open(cmdline).read() if os.path.exists(cmdline) else None
    got, exited, err = run_in_qemu(qemu, image, str(tmp_path / "serial"), given, cmdline)
    got = as_the_processor_says(name, got)
    assert got == want, "QEMU's COM1 (%s) differs:\n%s\nwant:\n%s\n%s" % (
        "exited" if exited else "running", got.decode(errors="replace"),
        want.decode(errors="replace"), err)
    # Only a triple fault stops QEMU: an image that ends with "done" halts.
    assert exited == (not want.endswith(DONE)), err
