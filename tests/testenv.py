"""What the Python tests share besides their fixtures (tests/conftest.py):
the build's files, the tools a test needs, and the images every image check
covers."""

import os
import shutil

import pytest

from qemu.harness import build_dir

# The image, the capture image (the same sources with a stop hook) and the
# panic test images (the stop turned into a guard failure): all are built by
# default and all must pass every layout and code check.
IMAGES = ("kernel.elf", "kernel-capture.elf", "kernel-capture-panic.elf",
          "kernel-capture-panic-locked.elf")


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
