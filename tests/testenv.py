"""What the Python tests share besides their fixtures (tests/conftest.py):
the build's files, the tools a test needs, and the images every image check
covers."""

import contextlib
import os
import shutil

import pytest

from kit.browser import BROWSERS, Browser, missing_tools
from qemu.bridge import Bridge, BridgeError, bridge_binary
from kit.images import variants
from qemu import pace
from qemu.harness import Qemu, build_dir
from qemu.transcript import STEADY_STATE_ROW

# The image, the capture image (the same sources with a stop hook) and the
# panic test images (the stop turned into a guard failure): all are built by
# default and all must pass every layout and code check.
IMAGES = ("kernel.elf", "kernel-capture.elf", "kernel-capture-panic.elf",
          "kernel-capture-panic-locked.elf")


# kernel.elf of every variant; the capture images of the variants the tests
# boot (QUORVEL_VARIANTS: the shipped level in make test, all in make soak).
VARIANT_IMAGES = [(v, "kernel.elf") for v in variants.ALL] + [
    (v, "kernel-capture.elf") for v in variants.chosen()]
VARIANT_IDS = ["%s/%s" % c for c in VARIANT_IMAGES]


def built_variant(variant, image):
    """`image` of `variant`, built if out of date (a skip when its compiler
    is not installed, a failure when it does not build)."""
    require_tool(variant.compiler, variants.PACKAGES[variant.compiler])
    try:
        return variants.build(variant, image)
    except variants.BuildError as e:
        pytest.fail(str(e))


# Every image the image checks cover, as (variant, image): the build's own
# (variant None) and the variants' above.
CHECKED_IMAGES = [(None, name) for name in IMAGES] + VARIANT_IMAGES
CHECKED_IDS = list(IMAGES) + VARIANT_IDS


def checked_image(variant, image):
    """The path of one of CHECKED_IMAGES, built if it is a variant's."""
    return built(image) if variant is None else built_variant(variant, image)


def built(name):
    """A file of the build; a missing one is a failure, not a skip: the build
    makes it before the tests run."""
    path = os.path.join(build_dir(), name)
    if not os.path.isfile(path):
        pytest.fail(f"no {path} (cmake --build {build_dir()})")
    return path


def require_tool(name, package, *alternatives):
    """The path of a program (or of the first alternative name installed), or
    a skip saying which package provides it."""
    for candidate in (name,) + alternatives:
        path = shutil.which(candidate)
        if path:
            return path
    pytest.skip(f"{name} is not installed (tools/setup.sh installs {package})")


def expect_none(failures):
    """Fails the test with every collected failure message at once."""
    assert not failures, "\n".join(failures)


@contextlib.contextmanager
def paced_qemu_with_bridge(kernel_image, build, boot_timeout, **qemu_args):
    """The image in QEMU at the default pace with the bridge on QEMU's spare
    QMP socket, as `make run` starts them, booted to its steady state;
    yields (vm, bridge). qemu_args go to Qemu as they are."""
    try:
        binary = bridge_binary(build)
    except BridgeError as e:
        pytest.fail(str(e))
    speed = pace.DEFAULT_SPEED
    paced = pace.Pace.of_image(kernel_image, build)
    with Qemu(kernel_image, keep_memory_file=True, spare_qmp=True,
              extra_args=paced.icount_args(speed), **qemu_args) as vm, \
            Bridge(binary, vm.mem_path, vm.serial_log, pid=vm.proc.pid, qmp=vm.spare_qmp_path,
                   port=0, speed=speed, asked_ips=paced.asked_ips(speed),
                   instructions_per_frame=paced.instructions_per_frame) as bridge:
        vm.wait_for_serial(STEADY_STATE_ROW, boot_timeout)
        yield vm, bridge


# Every page test runs in each of these (a module's `browser` fixture takes
# them as its params, so one browser serves all of a module's tests).
BROWSER_NAMES = tuple(BROWSERS)


@contextlib.contextmanager
def browser(name, source):
    """The headless browser `name`, or a skip naming what it lacks."""
    missing = missing_tools(source, name)
    if missing:
        pytest.skip("%s: cannot run without %s" % (name, ", ".join(missing)))
    with Browser(source, name) as b:
        yield b
