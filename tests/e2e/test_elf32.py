"""An ELF32 i386 PVH image, as many small kernels are, boots alike in QEMU
(`-kernel`) and in our machine's runner: the same COM1 bytes, then a halt."""
# ctest-timeout: 120

import os
import subprocess
import tempfile
import time

from kit.images import machine
from testenv import built

HELLO32 = os.path.join("tests", "vm", "images", "hello32.elf")
LINE = b"hello from a 32-bit PVH image\r\n"
QEMU_TIMEOUT_S = 60


def test_qemu_and_our_machine_agree(qemu):
    image = built(HELLO32)
    built(machine.RUNNER)
    run = machine.boot(image, 10**6, timeout=60)
    assert run.status == machine.exit_codes()["HALTED"], run.describe()
    assert run.serial == LINE
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "com1")
        proc = subprocess.Popen([qemu, "-machine", "pc", "-m", "128", "-nodefaults", "-display",
                                 "none", "-no-reboot", "-kernel", image, "-serial", "file:" + log],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + QEMU_TIMEOUT_S
            got = b""
            while len(got) < len(LINE) and proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.1)
                if os.path.exists(log):
                    with open(log, "rb") as f:
                        got = f.read()
            assert got == LINE, "QEMU's COM1: %r (%s)" % (
                got, "running" if proc.poll() is None else proc.stderr.read().decode())
        finally:
            proc.kill()
            proc.wait()
