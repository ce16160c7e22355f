"""`make screenshot OUT=file.png`: the VM's screen as a PNG, from the running
bridge's /screenshot.png, or straight from QEMU's memory file.

    python3 tools/bridge/screenshot.py --out shot.png [--url URL | --mem FILE]

Without --url or --mem it takes both from build/run/state.json, which
`make run` writes, preferring the bridge."""

import argparse
import json
import mmap
import os
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from bridge.pngio import encode_png  # noqa: E402
from qemu.layout import FRAMEBUFFER_BASE, SCREEN_BYTES  # noqa: E402
from qemu.layout import SCREEN_HEIGHT as HEIGHT  # noqa: E402
from qemu.layout import SCREEN_WIDTH as WIDTH  # noqa: E402


def from_bridge(url):
    # The bridge listens on this machine: never through a proxy.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(url.rstrip("/") + "/screenshot.png", timeout=10) as reply:
        return reply.read()


def from_memory(path, offset=FRAMEBUFFER_BASE):
    with open(path, "rb") as f:
        with mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ) as ram:
            pixels = bytearray(ram[offset:offset + SCREEN_BYTES])
    if len(pixels) != SCREEN_BYTES:
        raise SystemExit("screenshot: %s is too small to hold the screen" % path)
    pixels[3::4] = b"\xff" * (SCREEN_BYTES // 4)  # the guest's A bytes may be unwritten
    return encode_png(bytes(pixels), WIDTH, HEIGHT)


def from_state(build):
    path = os.path.join(build, "run", "state.json")
    try:
        with open(path) as f:
            state = json.load(f)
    except OSError:
        raise SystemExit("screenshot: no %s: is `make run` running?" % path)
    url = state.get("bridge_url")
    if url:
        try:
            return from_bridge(url)
        except OSError as err:
            print("screenshot: bridge at %s: %s; reading guest memory" % (url, err))
    mem = state.get("mem_path")
    if not mem or not os.path.exists(mem):
        raise SystemExit("screenshot: neither the bridge nor the memory file is there")
    return from_memory(mem)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--url")
    parser.add_argument("--mem")
    args = parser.parse_args()
    build = os.environ.get("QUORVEL_BUILD", "build")
    if args.url:
        png = from_bridge(args.url)
    elif args.mem:
        png = from_memory(args.mem)
    else:
        png = from_state(build)
    with open(args.out, "wb") as f:
        f.write(png)
    print("screenshot: wrote %s (%d bytes)" % (args.out, len(png)))


if __name__ == "__main__":
    main()
