"""The peer benchmark: the same integer work (bench/peer/) on our machine and
on a peer, alternating, several rounds, one run.

- In one headless Chromium: v86 (npm package `v86`, its JIT, the 32-bit
  image booted as multiboot without a BIOS, in the page's thread) against
  the site's vm.wasm (a fresh machine per round in a dedicated worker, run
  flat out in slices as the page's worker runs it unpaced), on the 32-bit
  image and on the 64-bit build of the same work.
- Natively: QEMU TCG against `quorvel-vm`, each image.

Every round's checksum must be the host's (peer_checksum). v86 and QEMU are
timed from the image's start line to its checksum line, as their UARTs put
the bytes out; ours from its first instruction to its halt, which only adds
the entry's few instructions to its time. A ratio is peer time over ours:
above 1, ours is faster. Writes BUILD/bench/peer.json and the `peer` key of
summary.json.

    PYTHONPATH=tools QUORVEL_BUILD=build python3 bench/peer_bench.py [ROUNDS]"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(SOURCE, "tools"), os.path.join(SOURCE, "tests")]

from kit.browser import Browser, missing_tools  # noqa: E402
from web.serve import served  # noqa: E402

ROUNDS = 5
IMAGES = {"32": "peer32.elf", "64": "peer64.elf"}
START = b"peer start\n"
CHECKSUM = re.compile(rb"checksum ([0-9a-f]{8})\n")
QEMU = "qemu-system-x86_64"
RUN_TIMEOUT_S = 300
STATS = re.compile(r"instructions: (\d+)\nguest instructions per second: (\d+)")


def build_dir():
    return os.environ.get("QUORVEL_BUILD", os.path.join(SOURCE, "build"))


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"min": round(min(values), 3), "median": round(statistics.median(values), 3),
            "max": round(max(values), 3)}


def host_checksum(build):
    rounds = image_rounds(os.path.join(build, "bench", IMAGES["32"]))
    out = subprocess.run([os.path.join(build, "bench", "peer_checksum"), str(rounds)],
                         capture_output=True, text=True, check=True).stdout
    return rounds, out.split()[1]


def image_rounds(image):
    """The initial value of the image's peer_rounds cell (its symbol read with
    readelf, its bytes from the loadable segment holding it)."""
    symbols = subprocess.run(["readelf", "-sW", image], capture_output=True, text=True,
                             check=True).stdout
    address = next(int(line.split()[1], 16) for line in symbols.splitlines()
                   if line.split()[-1:] == ["peer_rounds"])
    segments = subprocess.run(["readelf", "-lW", image], capture_output=True, text=True,
                              check=True).stdout
    with open(image, "rb") as f:
        data = f.read()
    for line in segments.splitlines():
        f = line.split()
        if f[:1] == ["LOAD"]:
            offset, vaddr, filesz = int(f[1], 16), int(f[2], 16), int(f[4], 16)
            if vaddr <= address < vaddr + filesz:
                at = offset + address - vaddr
                return int.from_bytes(data[at:at + 4], "little")
    raise RuntimeError("%s: peer_rounds lies in no loadable segment" % image)


def stage_site(build, out_dir):
    """The bench page's folder: the page, the site's vm.js and vm.wasm, v86's
    module and wasm, the images."""
    site = os.path.join(out_dir, "peer_site")
    os.makedirs(site, exist_ok=True)
    v86 = os.path.join(SOURCE, "node_modules", "v86", "build")
    files = [os.path.join(HERE, "peer", f) for f in ("peer.html", "peer_page.mjs", "peer_worker.mjs")]
    files += [os.path.join(build, "web", f) for f in ("vm.js", "vm.wasm")]
    files += [os.path.join(v86, f) for f in ("libv86.mjs", "v86.wasm")]
    files += [os.path.join(build, "bench", f) for f in IMAGES.values()]
    for f in files:
        shutil.copy(f, site)
    return site


def check(where, got, want):
    if got != want:
        raise RuntimeError("%s: checksum %s, the host's is %s" % (where, got, want))


def browser_rounds(build, out_dir, rounds, want):
    site = stage_site(build, out_dir)
    runs = {"v86_32": [], "ours_32": [], "ours_64": []}
    with served(site) as url, Browser(SOURCE) as browser:
        browser.open(url + "peer.html")
        for _ in range(100):
            if browser.eval("window.peerReady === true"):
                break
            time.sleep(0.1)
        for _ in range(rounds):
            for key, kind, bits in (("v86_32", "v86", "32"), ("ours_32", "ours", "32"),
                                    ("ours_64", "ours", "64")):
                r = browser.eval("window.peer.round(%s, %s)" % (json.dumps(kind),
                                                                json.dumps(IMAGES[bits])))
                check("%s, %s-bit image, in Chromium" % (kind, bits), r["checksum"], want)
                runs[key].append(r)
                print("peer: chromium %-8s %8.1f ms %6.0fM instructions/s" % (
                    key, r["ms"], r["instructions"] / r["ms"] / 1e3), flush=True)
        browser.eval("location.href = 'about:blank', true")
    return runs


def qemu_round(image):
    """(ms from the start line to the checksum line, checksum) under QEMU TCG."""
    proc = subprocess.Popen([QEMU, "-accel", "tcg", "-kernel", image, "-display", "none",
                             "-monitor", "none", "-serial", "stdio", "-no-reboot", "-m", "64"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        text, t0, deadline = b"", None, time.monotonic() + RUN_TIMEOUT_S
        while time.monotonic() < deadline:
            byte = proc.stdout.read(1)
            if not byte:
                break
            text += byte
            if text == START:
                t0 = time.perf_counter()
            m = CHECKSUM.search(text)
            if m and t0 is not None:
                return (time.perf_counter() - t0) * 1000, m.group(1).decode()
        raise RuntimeError("QEMU on %s: no checksum; COM1 said %r" % (image, text))
    finally:
        proc.kill()
        proc.wait(10)


def ours_native_round(build, image):
    """(ms, instructions, checksum) of quorvel-vm's run to the halt."""
    done = subprocess.run([os.path.join(build, "quorvel-vm"), image, "--stats"],
                          capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
    m, c = STATS.search(done.stderr), CHECKSUM.search(done.stdout.encode())
    if done.returncode != 0 or not m or not c:
        raise RuntimeError("quorvel-vm on %s: exit %d: %s" % (image, done.returncode,
                                                              done.stderr.strip()))
    instructions, ips = int(m.group(1)), int(m.group(2))
    return instructions * 1000 / ips, instructions, c.group(1).decode()


def native_rounds(build, rounds, want):
    runs = {}
    for bits, name in IMAGES.items():
        image = os.path.join(build, "bench", name)
        runs["qemu_" + bits], runs["ours_native_" + bits] = [], []
        for _ in range(rounds):
            ms, got = qemu_round(image)
            check("QEMU, %s-bit image" % bits, got, want)
            runs["qemu_" + bits].append({"ms": ms})
            ms, instructions, got = ours_native_round(build, image)
            check("quorvel-vm, %s-bit image" % bits, got, want)
            runs["ours_native_" + bits].append({"ms": ms, "instructions": instructions})
            print("peer: native %s-bit: QEMU %8.1f ms, quorvel-vm %8.1f ms (%.0fM/s)" % (
                bits, runs["qemu_" + bits][-1]["ms"], ms, instructions / ms / 1e3), flush=True)
    return runs


def ratios(peer, ours):
    return spread([p["ms"] / o["ms"] for p, o in zip(peer, ours)])


def rate(runs):
    return spread([r["instructions"] / r["ms"] / 1e3 for r in runs if r.get("instructions")])


def measure(build, out_dir, rounds=ROUNDS):
    n, want = host_checksum(build)
    result = {"work_rounds": n, "checksum": want, "rounds": rounds}
    missing = missing_tools(SOURCE)
    if not os.path.isdir(os.path.join(SOURCE, "node_modules", "v86")):
        missing.append("v86 (npm ci at the repo root)")
    if missing:
        print("peer: Chromium figures skipped: no " + ", ".join(missing))
    else:
        web = browser_rounds(build, out_dir, rounds, want)
        result["chromium"] = {
            # Work time of v86 over ours on the same 32-bit image.
            "v86_over_ours_32": ratios(web["v86_32"], web["ours_32"]),
            # v86's 32-bit time over ours on the 64-bit build of the same work.
            "v86_32_over_ours_64": ratios(web["v86_32"], web["ours_64"]),
            "v86_32_mips": rate(web["v86_32"]),
            "ours_32_mips": rate(web["ours_32"]),
            "ours_64_mips": rate(web["ours_64"]),
            "ours_32_instructions": web["ours_32"][0]["instructions"],
            "ours_64_instructions": web["ours_64"][0]["instructions"],
            "ours_compiled_blocks_32": web["ours_32"][0]["blocks"],
            "ours_compiled_blocks_64": web["ours_64"][0]["blocks"],
            "runs": web,
        }
    if shutil.which(QEMU):
        native = native_rounds(build, rounds, want)
        result["native"] = {
            "qemu_over_ours_32": ratios(native["qemu_32"], native["ours_native_32"]),
            "qemu_over_ours_64": ratios(native["qemu_64"], native["ours_native_64"]),
            "ours_32_mips": rate(native["ours_native_32"]),
            "ours_64_mips": rate(native["ours_native_64"]),
            "runs": native,
        }
    else:
        print("peer: native figures skipped: no " + QEMU)
    with open(os.path.join(out_dir, "peer.json"), "w") as f:
        json.dump(result, f, indent=2)
    for group in ("chromium", "native"):
        for key, value in result.get(group, {}).items():
            if key != "runs":
                print("peer: %-8s %-26s %s" % (group, key, value))
    return result


if __name__ == "__main__":
    build = build_dir()
    out = os.path.join(build, "bench")
    os.makedirs(out, exist_ok=True)
    peer = measure(build, out, int(sys.argv[1]) if len(sys.argv) > 1 else ROUNDS)
    summary_path = os.path.join(out, "summary.json")
    summary = {}
    if os.path.exists(summary_path):
        with open(summary_path) as f:
            summary = json.load(f)
    summary["peer"] = peer
    with open(summary_path, "w") as f:
        json.dump(summary, f, indent=2)
