"""A machine smaller than the image's fixed memory map is refused with one
clear line by the harness, make run's and make capture's scripts and the
machine shapes; one of exactly the size the map needs (from the image's
symbols) boots and shows the boot screen."""

import os
import subprocess
import sys

import pytest

from qemu.pngio import decode_png
from qemu import layout
from kit import soak
from qemu.capture import wait_boot_screen
from kit.checks import first_difference
from qemu.harness import MIB, Qemu, QemuError, source_dir

SCRIPT_TIMEOUT_S = 60
BOOT_TIMEOUT_S = 120


def needed_mib(image):
    return -(-layout.memory_needed(image) // MIB)


def refusal(image):
    return "needs at least %d MiB" % needed_mib(image)


def test_harness_refuses_one_mib_too_few(kernel_image):
    with pytest.raises(QemuError, match=refusal(kernel_image)):
        Qemu(kernel_image, memory_mib=needed_mib(kernel_image) - 1)


@pytest.mark.parametrize("script, args", [
    ("run.py", []),
    ("capture.py", ["--out", "unused"]),
])
def test_scripts_refuse_a_small_machine(kernel_image, tmp_path, script, args):
    small = needed_mib(kernel_image) - 1
    # A build folder of its own (run.py takes a lock on its folder); the
    # memory map is still read from the built image.
    env = dict(os.environ, QUORVEL_BUILD=str(tmp_path), QUORVEL_IMAGE=kernel_image)
    proc = subprocess.run([sys.executable, os.path.join(source_dir(), "tools", "qemu", script),
                           "--image", kernel_image, "--memory", str(small)] + args,
                          capture_output=True, text=True, cwd=tmp_path, env=env,
                          timeout=SCRIPT_TIMEOUT_S)
    lines = proc.stderr.strip().splitlines()
    assert proc.returncode != 0 and len(lines) == 1 and refusal(kernel_image) in lines[0], \
        (proc.returncode, proc.stderr)


def test_shape_refuses_a_small_machine(kernel_image):
    result = soak.boot_shape(kernel_image, ("pc", needed_mib(kernel_image) - 1, "qemu64", "tcg"))
    assert result.digest is None and refusal(kernel_image) in result.problem, result


def test_exactly_the_fixed_map_boots(qemu, kernel_image):
    with open(os.path.join(source_dir(), "tests", "golden", "boot_screen.png"), "rb") as f:
        _, _, golden = decode_png(f.read())
    with Qemu(kernel_image, memory_mib=needed_mib(kernel_image)) as vm:
        wait_boot_screen(vm, BOOT_TIMEOUT_S)
        diff = first_difference(bytes(vm.backdrop()), golden)
    assert diff is None, "the backdrop differs from the boot screen at %s" % diff
