"""Measures the bridge: frames per second drawn by a real page and the
bridge's CPU, (1) when every pixel changes all the time (a synthetic guest
memory file rewritten with noise), (2) with the real kernel in QEMU, each
with and without a viewer. Not a test: prints a table and writes
$QUORVEL_BUILD/bridge/measure.json.

    PYTHONPATH=tools:tests QUORVEL_BUILD=build python3 tests/kit/measure_bridge.py
"""

import json
import mmap
import os
import random
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:0] = [os.path.join(ROOT, "tools"), os.path.join(ROOT, "tests")]
from kit.browser import Browser, missing_tools  # noqa: E402
from qemu.bridge import Bridge, bridge_binary  # noqa: E402
from qemu.layout import FRAMEBUFFER_BASE, SCREEN_BYTES  # noqa: E402

SYNTHETIC_FILE_BYTES = 96 << 20
# The synthetic guest rewrites the screen about twice per display refresh.
REWRITE_PERIOD_S = 0.008
WINDOW_S = 5.0
BUILD = os.environ.get("QUORVEL_BUILD", "build")
SOURCE = os.environ.get("QUORVEL_SOURCE", os.getcwd())


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def window(bridge, browser=None):
    """(updates/s at the page or None, bridge CPU in % of one core)."""
    cpu0, t0 = cpu_seconds(bridge.proc.pid), time.monotonic()
    n0 = browser.eval("quorvel.state.updates") if browser else 0
    time.sleep(WINDOW_S)
    elapsed = time.monotonic() - t0
    cpu = 100.0 * (cpu_seconds(bridge.proc.pid) - cpu0) / elapsed
    ups = (browser.eval("quorvel.state.updates") - n0) / elapsed if browser else None
    return ups, cpu


def noise_writer(path, stop):
    frames = [random.Random(i).randbytes(SCREEN_BYTES) for i in range(4)]
    with open(path, "r+b") as f, mmap.mmap(f.fileno(), 0) as ram:
        i = 0
        while not stop.is_set():
            ram[FRAMEBUFFER_BASE:FRAMEBUFFER_BASE + SCREEN_BYTES] = frames[i % len(frames)]
            i += 1
            time.sleep(REWRITE_PERIOD_S)


def measure_page(bridge, browser, url):
    page = browser.open(url)
    browser.wait("quorvel.state.connected && quorvel.state.updates > 0", 20, "page up", page)
    time.sleep(1.0)
    cpu0, t0 = cpu_seconds(bridge.proc.pid), time.monotonic()
    n0 = browser.eval("quorvel.state.updates", page)
    time.sleep(WINDOW_S)
    elapsed = time.monotonic() - t0
    ups = (browser.eval("quorvel.state.updates", page) - n0) / elapsed
    cpu = 100.0 * (cpu_seconds(bridge.proc.pid) - cpu0) / elapsed
    browser.eval("location.href = 'about:blank', true", page)
    return ups, cpu


def synthetic(results):
    with tempfile.TemporaryDirectory(dir="/dev/shm") as d:
        mem = os.path.join(d, "ram")
        with open(mem, "wb") as f:
            f.truncate(SYNTHETIC_FILE_BYTES)
        stop = threading.Event()
        writer = threading.Thread(target=noise_writer, args=(mem, stop), daemon=True)
        writer.start()
        try:
            with Bridge(bridge_binary(BUILD), mem) as bridge, Browser(SOURCE) as browser:
                results["full_change_no_viewer_cpu"] = window(bridge)[1]
                ups, cpu = measure_page(bridge, browser, bridge.url)
                results["full_change_ups"], results["full_change_cpu"] = ups, cpu
        finally:
            stop.set()
            writer.join()


def real_kernel(results):
    from qemu.harness import Qemu
    vm = Qemu(os.path.join(BUILD, "kernel.elf"), keep_memory_file=True)
    with vm, Bridge(bridge_binary(BUILD), vm.mem_path, vm.serial_log, pid=vm.proc.pid) as bridge:
        vm.wait_for_serial(b"fb     : ", 120)
        time.sleep(2.0)
        results["kernel_no_viewer_cpu"] = window(bridge)[1]
        with Browser(SOURCE) as browser:
            ups, cpu = measure_page(bridge, browser, bridge.url)
            results["kernel_ups"], results["kernel_cpu"] = ups, cpu


def main():
    missing = missing_tools(SOURCE)
    if missing:
        raise SystemExit("measure: needs " + ", ".join(missing))
    results = {}
    synthetic(results)
    real_kernel(results)
    for key, value in results.items():
        unit = "frames/s" if key.endswith("ups") else "% of a core"
        print("%-32s %7.1f %s" % (key, value, unit))
    out = os.path.join(BUILD, "bridge", "measure.json")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "w") as f:
        json.dump(results, f, indent=2)
    print("measure: wrote %s" % out)


if __name__ == "__main__":
    main()
