"""The image built with clang++ instead of g++: it must compile without a
single warning and pass the same layout and no-SIMD checks. Builds only
kernel.elf, from scratch each time (so that no warning hides in an object
left from an earlier run), in BUILD/clang."""

import os
import shutil
import subprocess
import sys

import imagetest
import test_elf
import test_no_simd

from qemu.harness import build_dir, source_dir

CLANG = "clang++"
BUILD_TIMEOUT_S = 400


def configured_for_clang(cache):
    try:
        with open(cache) as f:
            return any(line.startswith("CMAKE_CXX_COMPILER:") and "clang" in line for line in f)
    except OSError:
        return False


def configure(build):
    if os.path.isfile(os.path.join(build, "build.ninja")) and configured_for_clang(
            os.path.join(build, "CMakeCache.txt")):
        return
    shutil.rmtree(build, ignore_errors=True)
    subprocess.run(["cmake", "-S", source_dir(), "-B", build, "-G", "Ninja",
                    "-DCMAKE_CXX_COMPILER=" + CLANG, "-DQUORVEL_HOST_TESTS=OFF"],
                   check=True, capture_output=True, text=True, timeout=BUILD_TIMEOUT_S)


def build_image(build):
    """The build's output (compiler diagnostics included)."""
    shutil.rmtree(os.path.join(build, "CMakeFiles", "kernel.elf.dir"), ignore_errors=True)
    done = subprocess.run(["cmake", "--build", build, "--target", "kernel.elf"],
                          capture_output=True, text=True, timeout=BUILD_TIMEOUT_S)
    if done.returncode != 0:
        raise RuntimeError("clang build failed:\n" + done.stdout + done.stderr)
    return done.stdout + done.stderr


def main():
    if not shutil.which(CLANG):
        print("SKIP: %s not found (make setup installs clang)" % CLANG)
        return 0
    build = os.path.join(build_dir(), "clang")
    try:
        configure(build)
        output = build_image(build)
    except (subprocess.CalledProcessError, RuntimeError) as e:
        print("FAIL: %s" % (getattr(e, "stderr", None) or e))
        return 1
    warnings = [line for line in output.splitlines() if "warning:" in line]
    for w in warnings:
        print("FAIL clang warning: %s" % w)
    image = os.path.join(build, "kernel.elf")
    status = imagetest.run(lambda p: test_elf.check_image(p) + test_no_simd.check_image(p),
                           [image])
    return 1 if warnings else status


if __name__ == "__main__":
    sys.exit(main())
