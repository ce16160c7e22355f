"""QEMU's pace in frames (tools/qemu/pace.py): the icount shift chosen from
an image's guest instructions per frame, the speeds around it, and the
build's measurement of the real image (tools/pace/frame_cost.cpp) that it is
chosen from."""
# ctest-timeout: 120

import json
import math
import os
import shutil
import subprocess

import pytest

from qemu import pace

# (instructions per frame, speed 1's shift): the shift is the power of two
# whose rate is nearest, by ratio, to 168 frames of that cost a second.
SHIFTS = [
    (745_000, 3),     # 125M: 167.8 frames/s, where the old pace was chosen
    (216_601, 5),     # 31.25M: 144.3 (62.5M would give 288.5: further by ratio)
    (186_000, 5),     # 31.25M: 168.0
    (132_000, 5),     # 31.25M: 236.7 (15.6M would give 118.4: just further)
    (131_000, 6),     # 15.6M: 119.3 (31.25M would give 238.5: just further)
    (5_952_380, 0),   # 1G: 168.0, the fastest shift
    (1 << 30, 0),     # slower than any pace can make up for
    (1_000, 10),      # the slowest shift QEMU accepts, however cheap a frame
]


@pytest.mark.parametrize("cost, shift", SHIFTS)
def test_speed_one_is_the_shift_nearest_the_designed_frame_rate(cost, shift):
    paced = pace.Pace(cost)
    assert paced.shift("1") == shift
    assert paced.frames_per_second("1") == pytest.approx((10**9 >> shift) / cost)


def test_the_default_pace_stays_near_the_design_as_a_frame_costs_more_or_less():
    # A frame's cost drifting over two decades, in steps of 1 %: the frame
    # rate at speed 1 never leaves the band that the nearest power of two
    # guarantees, and no other shift would be nearer.
    assert pace.FRAMES_PER_SECOND == 168
    cost = 20_000.0
    while cost < 5_000_000:
        paced = pace.Pace(cost)
        fps = paced.frames_per_second("1")
        assert 168 / math.sqrt(2) <= fps <= 168 * math.sqrt(2), (cost, fps)
        far = abs(math.log2(fps / 168))
        for other in range(pace.SHIFT_RANGE[0], pace.SHIFT_RANGE[1] + 1):
            assert abs(math.log2((10**9 >> other) / cost / 168)) >= far - 1e-12, (cost, other)
        cost *= 1.01


def test_speeds_are_powers_of_two_around_speed_one():
    paced = pace.Pace(216_601)
    assert [paced.shift(s) for s in pace.SPEEDS] == [7, 6, 5, 4, 3, None]
    assert paced.icount_args("1") == ["-icount", "shift=5,align=on,sleep=on"]
    assert paced.icount_args("max") == [] and paced.frames_per_second("max") is None
    # Near the ends of QEMU's range the speeds stop at its limits.
    assert [pace.Pace(1_000).shift(s) for s in ("1/4", "1", "4")] == [10, 10, 8]
    with pytest.raises(pace.SpeedError):
        paced.shift("3")


def test_an_unmeasured_image_is_paced_in_instructions(tmp_path):
    paced = pace.Pace(None)
    assert paced.asked_ips("1") == 125_000_000 and paced.frames_per_second("1") is None
    assert "not measured" in paced.describe("1")
    # Figures measured for another image are not taken for this one.
    image = tmp_path / "kernel.elf"
    image.write_bytes(b"\x7fELF another image")
    (tmp_path / pace.FRAME_COST_FILE).write_text(json.dumps({
        "entry": pace.FRAME_ENTRY, "instructions_per_frame": 216601.0,
        "image_sha256": "0" * 64}))
    assert pace.Pace.of_image(str(image), str(tmp_path)).instructions_per_frame is None
    assert pace.Pace.of_image(str(image), str(tmp_path / "nowhere")).instructions_per_frame is None


def test_the_build_measured_the_real_image(kernel_image, build):
    paced = pace.Pace.of_image(kernel_image, build)
    assert paced.instructions_per_frame, "no %s for this image" % pace.FRAME_COST_FILE
    with open(os.path.join(build, pace.FRAME_COST_FILE)) as f:
        cost = json.load(f)
    assert cost["least"] <= cost["instructions_per_frame"] <= cost["most"]
    fps = paced.frames_per_second("1")
    assert 168 / math.sqrt(2) <= fps <= 168 * math.sqrt(2)
    words = paced.describe("1")
    assert "%.0f frames a second" % fps in words and "designed for 168" in words, words


def frame_cost_tool(build):
    tool = os.path.join(build, "tools", "pace", "frame_cost")
    if not os.path.isfile(tool):
        pytest.fail("no %s (cmake --build %s --target frame_cost)" % (tool, build))
    return tool


def test_measuring_agrees_with_itself_and_refuses_what_it_cannot(kernel_image, build, tmp_path):
    tool = frame_cost_tool(build)
    # Three frames counted alone are the build's first three.
    got = subprocess.run([tool, kernel_image, pace.FRAME_ENTRY, "3"], capture_output=True,
                         text=True, timeout=60)
    assert got.returncode == 0, got.stderr
    three = json.loads(got.stdout)
    assert three["frames"] == 3 and three["least"] <= three["most"]
    with open(os.path.join(build, pace.FRAME_COST_FILE)) as f:
        whole = json.load(f)
    assert three["instructions_before_first_frame"] == whole["instructions_before_first_frame"]
    # An image without the entry, and a file that is no image, say so.
    for symbol, image, words in [("no_such_symbol", kernel_image, "no such symbol"),
                                 (pace.FRAME_ENTRY, __file__, "")]:
        got = subprocess.run([tool, image, symbol, "3"], capture_output=True, text=True,
                             timeout=60)
        assert got.returncode == 1 and got.stdout == "", (symbol, got)
        assert got.stderr.startswith("frame_cost: ") and words in got.stderr, got.stderr
    # The build's step keeps the figures with the image's digest.
    out = tmp_path / "cost.json"
    assert pace.measure(tool, kernel_image, str(out), 2) == 0
    kept = json.loads(out.read_text())
    assert kept["image_sha256"] == pace.image_digest(kernel_image) and kept["frames"] == 2
    copy = tmp_path / "kernel.elf"
    shutil.copy(kernel_image, copy)
    os.rename(out, tmp_path / pace.FRAME_COST_FILE)
    assert pace.Pace.of_image(str(copy), str(tmp_path)).instructions_per_frame == \
        kept["instructions_per_frame"]
