"""QEMU's pace: under -icount every guest instruction advances the virtual
clock by 2**shift ns, and align=on makes QEMU sleep whenever that clock runs
ahead of the host's, so the guest executes 1e9 / 2**shift instructions a
second as long as the host keeps up. sleep=on lets an idle guest's clock
jump ahead (align=on needs it). "max" is TCG unpaced.

The animation is designed to be watched at a number of frames a second
(web/pace.json, shared with the page), whatever a frame costs. The build
measures the image's guest instructions per frame (tools/pace/frame_cost.cpp
writes BUILD/frame_cost.json), and speed 1 is the shift whose rate gives the
frame rate nearest to the designed one. Shifts are powers of two apart, so
the nearest is taken on a ratio scale: a rate half or twice the ideal one is
equally far. An image that was not measured (another file, or one without
the frame entry) runs at the instruction pace of DEFAULT_SHIFT.
"""

import argparse
import hashlib
import json
import math
import os
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACE_FILE = os.path.join(SOURCE, "web", "pace.json")
FRAME_COST_FILE = "frame_cost.json"

with open(PACE_FILE) as _f:
    _DESIGN = json.load(_f)
FRAMES_PER_SECOND = _DESIGN["frames_per_second"]
FRAME_ENTRY = _DESIGN["frame_entry"]

DEFAULT_SPEED = "1"
# speed name -> shifts added to speed 1's; each step halves or doubles the rate.
STEPS = {"1/4": 2, "1/2": 1, "1": 0, "2": -1, "4": -2, "max": None}
SPEEDS = tuple(STEPS)
# The shifts QEMU accepts (its MAX_ICOUNT_SHIFT is 10).
SHIFT_RANGE = (0, 10)
# Speed 1 of an image whose frame cost is unknown: 125 million instructions a second.
DEFAULT_SHIFT = 3


class SpeedError(ValueError):
    pass


def check_speed(speed):
    if speed not in STEPS:
        raise SpeedError("SPEED=%s: choose one of %s" % (speed, ", ".join(SPEEDS)))


def rate_of(shift):
    return 10**9 >> shift


def nearest_shift(instructions_per_frame, frames_per_second=FRAMES_PER_SECOND):
    """The shift whose rate is nearest, by ratio, to frames_per_second
    frames of that cost; within what QEMU accepts."""
    ideal = math.log2(10**9 / (instructions_per_frame * frames_per_second))
    # Rounding a log2 picks the nearer power of two by ratio; a tie (exactly
    # halfway) goes to the slower pace.
    shift = math.floor(ideal + 0.5)
    return min(max(shift, SHIFT_RANGE[0]), SHIFT_RANGE[1])


def image_digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def measured_cost(image, build):
    """Guest instructions per frame the build measured for this image, or
    None when it measured another image (or none)."""
    try:
        with open(os.path.join(build, FRAME_COST_FILE)) as f:
            cost = json.load(f)
    except (OSError, ValueError):
        return None
    try:
        if cost.get("entry") != FRAME_ENTRY or cost.get("image_sha256") != image_digest(image):
            return None
    except OSError:
        return None
    return cost.get("instructions_per_frame")


class Pace:
    """The pace of one image: the shift of every speed and the frame rate it
    gives."""

    def __init__(self, instructions_per_frame=None):
        self.instructions_per_frame = instructions_per_frame
        self.base_shift = (nearest_shift(instructions_per_frame) if instructions_per_frame
                           else DEFAULT_SHIFT)

    @classmethod
    def of_image(cls, image, build):
        return cls(measured_cost(image, build))

    def shift(self, speed):
        check_speed(speed)
        step = STEPS[speed]
        if step is None:
            return None
        return min(max(self.base_shift + step, SHIFT_RANGE[0]), SHIFT_RANGE[1])

    def asked_ips(self, speed):
        """Guest instructions per second asked at `speed`, or None unpaced."""
        shift = self.shift(speed)
        return None if shift is None else rate_of(shift)

    def frames_per_second(self, speed):
        """The frame rate the pace gives, or None (unpaced, or cost unknown)."""
        asked = self.asked_ips(speed)
        if asked is None or not self.instructions_per_frame:
            return None
        return asked / self.instructions_per_frame

    def icount_args(self, speed):
        shift = self.shift(speed)
        return [] if shift is None else ["-icount", "shift=%d,align=on,sleep=on" % shift]

    def describe(self, speed):
        """The pace in words, for make run's output."""
        asked = self.asked_ips(speed)
        if asked is None:
            return "unpaced"
        words = "%s instructions a second (icount shift %d)" % (format(asked, ","),
                                                                self.shift(speed))
        fps = self.frames_per_second(speed)
        if fps is None:
            return words + "; the image's frame cost was not measured"
        return ("%s: %.0f frames a second at %s instructions a frame (the animation is "
                "designed for %d; QEMU paces only in powers of two)"
                % (words, fps, format(round(self.instructions_per_frame), ","),
                   FRAMES_PER_SECOND))


def measure(tool, image, out, frames):
    """The build's step: frame_cost's figures for the image, kept with the
    image's digest so that they are never taken for another image's."""
    got = subprocess.run([tool, image, FRAME_ENTRY, str(frames)], stdout=subprocess.PIPE,
                         check=False)
    if got.returncode != 0:
        return got.returncode
    cost = json.loads(got.stdout)
    cost["image_sha256"] = image_digest(image)
    tmp = out + ".tmp"
    with open(tmp, "w") as f:
        json.dump(cost, f, indent=2)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    p = argparse.ArgumentParser(description="measure an image's guest instructions per frame")
    p.add_argument("--tool", required=True, help="the frame_cost program")
    p.add_argument("--frames", type=int, required=True)
    p.add_argument("image")
    p.add_argument("out")
    a = p.parse_args()
    sys.exit(measure(a.tool, a.image, a.out, a.frames))
