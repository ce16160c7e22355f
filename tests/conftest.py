"""Shared by every Python test (pytest): the import path, the fixtures, and
the outcome CTest sees. A run whose tests passed except for skips exits with
outcome.SKIP_CODE, so that CTest reports it as skipped, not passed; under
CI=true a skip fails the run."""

import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(HERE), "tools")]

import outcome  # noqa: E402
import testenv  # noqa: E402
from qemu.harness import build_dir, source_dir  # noqa: E402

_skipped = []


def pytest_runtest_logreport(report):
    if report.skipped:
        _skipped.append(report.nodeid)


def pytest_sessionfinish(session, exitstatus):
    if exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
    elif exitstatus == pytest.ExitCode.OK and _skipped:
        session.exitstatus = outcome.skip_status("%d skipped: %s"
                                                 % (len(_skipped), ", ".join(_skipped)))


@pytest.fixture(scope="session")
def kernel_image():
    return testenv.built("kernel.elf")


@pytest.fixture(scope="session")
def capture_image():
    return testenv.built("kernel-capture.elf")


@pytest.fixture(scope="session")
def qemu():
    """QEMU's x86-64 system emulator, or a skip."""
    return testenv.require_tool("qemu-system-x86_64", "qemu-system-x86")


@pytest.fixture(scope="session")
def source():
    return source_dir()


@pytest.fixture(scope="session")
def build():
    return build_dir()
