"""The image built with clang++ instead of g++: it must compile without a
single warning and pass the same layout and no-SIMD checks. Builds only
kernel.elf, from scratch each time (so that no warning hides in an object
left from an earlier run), in BUILD/clang."""
# ctest-timeout: 600

import os
import shutil
import subprocess

import test_elf
import test_no_simd

from qemu.harness import build_dir, source_dir
from testenv import expect_none, require_tool

BUILD_TIMEOUT_S = 400


def configured_for_clang(cache):
    try:
        with open(cache) as f:
            return any(line.startswith("CMAKE_CXX_COMPILER:") and "clang" in line for line in f)
    except OSError:
        return False


def configure(build, clang):
    if os.path.isfile(os.path.join(build, "build.ninja")) and configured_for_clang(
            os.path.join(build, "CMakeCache.txt")):
        return
    shutil.rmtree(build, ignore_errors=True)
    subprocess.run(["cmake", "-S", source_dir(), "-B", build, "-G", "Ninja",
                    "-DCMAKE_CXX_COMPILER=" + clang, "-DQUORVEL_HOST_TESTS=OFF"],
                   check=True, capture_output=True, text=True, timeout=BUILD_TIMEOUT_S)


def build_image(build):
    """The build's output (compiler diagnostics included)."""
    shutil.rmtree(os.path.join(build, "CMakeFiles", "kernel.elf.dir"), ignore_errors=True)
    done = subprocess.run(["cmake", "--build", build, "--target", "kernel.elf"],
                          capture_output=True, text=True, timeout=BUILD_TIMEOUT_S)
    assert done.returncode == 0, "clang build failed:\n" + done.stdout + done.stderr
    return done.stdout + done.stderr


def test_clang_image():
    clang = require_tool("clang++", "clang")
    build = os.path.join(build_dir(), "clang")
    configure(build, clang)
    output = build_image(build)
    warnings = ["clang warning: " + line for line in output.splitlines() if "warning:" in line]
    image = os.path.join(build, "kernel.elf")
    expect_none(warnings + test_elf.check_image(image) + test_no_simd.check_image(image))
