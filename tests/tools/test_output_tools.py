"""`make screenshot` and `make capture` with outputs that cannot be written
and a frame that is hours away: one clear line on stderr, exit status 1,
and nothing booted for an output refused up front."""
# ctest-timeout: 120

import os
import subprocess
import sys

import pytest

from qemu.pngio import decode_png
from qemu.harness import build_dir, source_dir
from qemu.layout import FRAMEBUFFER_BASE, SCREEN_BYTES, SCREEN_HEIGHT, SCREEN_WIDTH

TOOLS = os.path.join(source_dir(), "tools")
SCREENSHOT = os.path.join(TOOLS, "qemu", "screenshot.py")
CAPTURE = os.path.join(TOOLS, "qemu", "capture.py")


def run(tool, *args, build=None, timeout=90):
    env = dict(os.environ, PYTHONPATH=TOOLS)
    if build:
        # Another build folder (nothing runs there); the memory map still
        # comes from the real image.
        env["QUORVEL_IMAGE"] = os.path.join(build_dir(), "kernel.elf")
        env["QUORVEL_BUILD"] = build
    done = subprocess.run([sys.executable, tool, *args], capture_output=True, text=True,
                          env=env, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def one_line_failure(result, words):
    code, out, err = result
    assert code == 1, (code, out, err)
    assert "Traceback" not in err, err
    lines = err.strip().splitlines()
    assert len(lines) == 1 and words in lines[0], err


@pytest.fixture
def ram(tmp_path):
    path = tmp_path / "ram"
    with open(path, "wb") as f:
        f.truncate(FRAMEBUFFER_BASE + SCREEN_BYTES)
    return str(path)


def test_screenshot_outputs(tmp_path, ram):
    missing = str(tmp_path / "no" / "such" / "shot.png")
    cases = [
        ((missing,), "does not exist"),
        ((str(tmp_path),), "is a directory"),
    ]
    for (out,), words in cases:
        one_line_failure(run(SCREENSHOT, "--mem", ram, "--out", out), words)
    # Nothing running in this build folder: said, not a traceback.
    one_line_failure(run(SCREENSHOT, "--out", str(tmp_path / "x.png"), build=str(tmp_path)),
                     "no `make run VM=qemu` is running")
    good = tmp_path / "shot.png"
    code, out, err = run(SCREENSHOT, "--mem", ram, "--out", str(good))
    assert code == 0, err
    assert decode_png(good.read_bytes())[:2] == (SCREEN_WIDTH, SCREEN_HEIGHT)


def test_capture_refuses_outputs_before_booting(tmp_path):
    a_file = tmp_path / "passwd"
    a_file.write_text("root:x:0:0\n")
    cases = [
        ("--out", str(a_file), "is a file, not a folder"),
        ("--out", str(a_file / "below"), "cannot make the folder"),
        ("--boot-screen", "--output", str(tmp_path), "is a folder, not a PNG file name"),
    ]
    for *args, words in cases:
        # An image that does not exist: only the output check can answer.
        one_line_failure(run(CAPTURE, *args, "--image", str(tmp_path / "none.elf")), words)
    assert a_file.read_text() == "root:x:0:0\n"


def test_capture_of_a_far_frame_is_refused_with_its_time(tmp_path, capture_image, qemu):
    result = run(CAPTURE, "--out", str(tmp_path / "far"), "--frame", "4000000000")
    one_line_failure(result, "refused beyond")
    assert "frames a second" in result[2] and "FORCE=1" in result[2], result[2]
