"""`make screenshot OUT=file.png`: the VM's screen as a PNG, straight from
QEMU's memory file, which the page's view reads too.

    python3 tools/qemu/screenshot.py --out shot.png [--mem FILE]

Without --mem it takes the file from build/run/state.json, which `make run
VM=qemu` writes. Every failure is one line on stderr and exit status 1."""

import argparse
import json
import mmap
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from qemu.pngio import encode_png  # noqa: E402
from qemu.layout import FRAMEBUFFER_BASE, SCREEN_BYTES  # noqa: E402
from qemu.layout import SCREEN_HEIGHT as HEIGHT  # noqa: E402
from qemu.layout import SCREEN_WIDTH as WIDTH  # noqa: E402
from qemu.run import lock_held  # noqa: E402


class ShotError(Exception):
    pass


def from_memory(path, offset=FRAMEBUFFER_BASE):
    try:
        with open(path, "rb") as f:
            with mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ) as ram:
                pixels = bytearray(ram[offset:offset + SCREEN_BYTES])
    except (OSError, ValueError) as e:
        raise ShotError("cannot read guest memory from %s: %s" % (path, e))
    if len(pixels) != SCREEN_BYTES:
        raise ShotError("%s is too small to hold the screen" % path)
    pixels[3::4] = b"\xff" * (SCREEN_BYTES // 4)  # the guest's A bytes may be unwritten
    return encode_png(bytes(pixels), WIDTH, HEIGHT)


def from_state(build):
    run_dir = os.path.join(build, "run")
    path = os.path.join(run_dir, "state.json")
    # A state file without a run holding the lock is a killed run's leftover.
    if not lock_held(run_dir):
        raise ShotError("no `make run VM=qemu` is running with the build folder %s (the page's"
                        " own machine saves its screen with the page's Save PNG)" % build)
    try:
        with open(path) as f:
            state = json.load(f)
    except (OSError, ValueError):
        raise ShotError("no readable %s: is `make run VM=qemu` still starting?" % path)
    mem = state.get("mem_path")
    if not mem or not os.path.exists(mem):
        raise ShotError("the run's memory file is not there")
    return from_memory(mem)


def check_output(path):
    """Refuses up front what could not be written, rather than after the
    shot was taken."""
    if not path:
        raise ShotError("OUT= names no file")
    if os.path.isdir(path):
        raise ShotError("%s is a directory; give a file name (OUT=%s/screen.png)"
                        % (path, path.rstrip("/")))
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise ShotError("the folder %s does not exist" % folder)
    if not os.access(folder, os.W_OK):
        raise ShotError("cannot write in %s" % folder)


def write(path, data):
    try:
        with open(path, "wb") as f:
            f.write(data)
    except OSError as e:
        raise ShotError("cannot write %s: %s" % (path, e.strerror or e))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--mem")
    args = parser.parse_args(argv)
    build = os.environ.get("QUORVEL_BUILD", "build")
    try:
        check_output(args.out)
        if args.mem:
            png = from_memory(args.mem)
        else:
            png = from_state(build)
        write(args.out, png)
    except ShotError as e:
        print("screenshot: %s" % e, file=sys.stderr)
        return 1
    print("screenshot: wrote %s (%d bytes)" % (args.out, len(png)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
