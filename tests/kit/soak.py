"""Long-running and many-machine checks of the real image in QEMU.

    soak.py endurance [--seconds 600] [--machine pc] [--memory 128] [--cpu qemu64]
    soak.py shapes [--markdown docs/machine-shapes.md]

endurance: boots to kernel_main, snapshots the whole guest RAM there, lets
the kernel run, and samples it until the time is up. Each sample stops the
vCPU at a frame boundary (a hardware breakpoint at draw_frame, where the
previous frame is complete) and checks that the frame counter has advanced,
the visible surface is exactly the host rendering of that frame
(BUILD/frame_oracle), COM1 holds the transcript and nothing after it, the
backdrop is the boot screen it was at the first frame, and every RAM byte
outside the page tables' walk bits, the stack and the visible surface is what
it was at entry (the writable segment included: in a sound run it never
changes after the boot). The stack's high-water mark is the lowest byte below
its top that differs from the entry snapshot.

shapes: boots the image to the twelfth serial row on each machine shape
(in parallel), watches it animate (two stops at a frame boundary, the first
frame compared with the host rendering) and compares the backdrops.
"""

import argparse
import collections
import concurrent.futures
import hashlib
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:0] = [os.path.join(ROOT, "tools"), os.path.join(ROOT, "tests")]
from qemu.elf import PF_W, Elf  # noqa: E402
from qemu.gdbremote import GdbError  # noqa: E402
from qemu.harness import (ANY_PORT, BACKDROP_BASE, FRAMEBUFFER_BASE, MACHINES,  # noqa: E402
                          SCREEN_BYTES, Qemu, QemuError)
from kit.checks import first_difference as first_pixel_difference  # noqa: E402
from qemu.layout import PAGE_TABLES, STACK_TOP  # noqa: E402
from kit.oracle import FrameOracle  # noqa: E402
from qemu.transcript import STEADY_STATE_ROW, TRANSCRIPT  # noqa: E402

# The deepest use measured is 125,468 bytes: the animation's state with the
# core's 62,832-byte cache of the last disc, and draw_core's 57,768-byte
# table of the disc's layers while it computes one. The bound leaves about
# twice that and still fails 1.6 MiB before the stack could reach the
# image's end.
STACK_BOUND = 256 * 1024
BOOT_TIMEOUT = 90
# From one draw_frame to the next: a frame takes milliseconds even under TCG.
FRAME_TIMEOUT = 30
# The frame loop's entry; its argument is the animation's state, whose first
# field is the frame counter (already advanced to the frame about to be
# drawn, so the surface shows the one before).
FRAME_LOOP = "draw_frame"
# More frames than this between two samples is a counter gone wrong, not a
# fast guest; the host rendering would take minutes to catch up.
MAX_FRAMES_PER_SAMPLE = 2_000_000
# PAGE_TABLES: PML4, PDPT and PD. The processor sets the accessed and dirty
# bits (5 and 6) of the entries it walks; every other bit must stay as the
# entry wrote it.
ENTRY_ACCESS_BITS = 0x60


class SoakFailure(Exception):
    pass


def stop_at_frame_boundary(vm, frame_loop):
    """Stops the vCPU (the stub takes packets only from a stopped target),
    runs it on to the frame loop's entry and returns the frame now complete.
    One step first: stopped right at the entry, a breakpoint there would
    report the same entry again instead of the next one. A halted vCPU never
    gets there, and is reported as such."""
    regs = vm.registers()
    if regs.get("HLT"):
        raise SoakFailure(f"the processor has halted at {regs.get('RIP', 0):#x}")
    gdb = vm.gdb()
    gdb.interrupt()
    gdb.step()
    regs = gdb.run_to(frame_loop, FRAME_TIMEOUT, hardware=True)
    about_to_draw = int.from_bytes(vm.read_phys(regs["rdi"], 4), "little")
    return (about_to_draw - 1) & 0xFFFFFFFF


def check_transcript(serial):
    """COM1 must hold the transcript exactly: the twelve rows once each, in
    order, and nothing after the last."""
    if serial != TRANSCRIPT:
        at = next((i for i, (x, y) in enumerate(zip(serial, TRANSCRIPT)) if x != y),
                  min(len(serial), len(TRANSCRIPT)))
        raise SoakFailure(f"COM1 differs from the transcript at byte {at}: "
                          f"{serial[at:at + 40]!r}, expected {TRANSCRIPT[at:at + 40]!r}")


def first_difference(a, b, start, chunk=1 << 16):
    """Offset (from `start`) of the first byte where equal-length a and b differ."""
    for off in range(0, len(a), chunk):
        if a[off:off + chunk] != b[off:off + chunk]:
            for i in range(off, min(off + chunk, len(a))):
                if a[i] != b[i]:
                    return start + i
    return None


class Endurance:
    def __init__(self, image, source, machine="pc", memory_mib=128, cpu="qemu64", accel="tcg"):
        self.image, self.source = image, source
        self.memory = memory_mib << 20
        self.vm = Qemu(image, machine=machine, memory_mib=memory_mib, cpu=cpu, accel=accel,
                       gdb_port=ANY_PORT, stop_at_start=True)
        self.oracle = FrameOracle(os.path.dirname(os.path.abspath(image)))
        elf = Elf.load(image)
        self.kernel_main = elf.address("kernel_main")
        self.frame_loop = elf.address(FRAME_LOOP)
        segs = [(s.paddr, s.paddr + s.memsz, bool(s.flags & PF_W)) for s in elf.loads()]
        self.image_end = max(b for _, b, _ in segs)
        self.text = [(a, b) for a, b, w in segs if not w]
        self.writable = [(a, b) for a, b, w in segs if w]
        self.samples = self.bytes_compared = 0
        self.frames = -1  # no frame seen yet
        self.stack_low = STACK_TOP

    def stack_low_mark(self, now):
        """Lowest address in image end .. stack top that changed since entry."""
        lo = self.image_end
        hit = first_difference(now[lo:STACK_TOP], self.entry[lo:STACK_TOP], lo)
        return STACK_TOP if hit is None else hit

    def unchanged_ranges(self, stack_low):
        """Everything but the stack in use, the page tables and both surfaces
        (the last three are checked on their own)."""
        holes = sorted([PAGE_TABLES, (stack_low, STACK_TOP),
                        (FRAMEBUFFER_BASE, FRAMEBUFFER_BASE + SCREEN_BYTES),
                        (BACKDROP_BASE, BACKDROP_BASE + SCREEN_BYTES)])
        ranges, pos = [], 0
        for a, b in holes:
            if a > pos:
                ranges.append((pos, a))
            pos = max(pos, b)
        ranges.append((pos, len(self.entry)))
        return ranges

    def check_memory(self):
        now = self.vm.read_phys(0, self.memory)
        stack_low = self.stack_low_mark(now)
        self.stack_low = min(self.stack_low, stack_low)
        for a, b in self.unchanged_ranges(stack_low):
            if now[a:b] != self.entry[a:b]:
                at = first_difference(now[a:b], self.entry[a:b], a)
                raise SoakFailure(f"guest RAM at {at:#x} changed after kernel_main was entered")
            self.bytes_compared += b - a
        self.check_page_tables(now)
        backdrop = now[BACKDROP_BASE:BACKDROP_BASE + SCREEN_BYTES]
        if backdrop != self.backdrop:
            at = first_difference(backdrop, self.backdrop, BACKDROP_BASE)
            raise SoakFailure(f"the backdrop changed at {at:#x}")
        self.bytes_compared += SCREEN_BYTES
        if STACK_TOP - self.stack_low > STACK_BOUND:
            raise SoakFailure(f"stack use {STACK_TOP - self.stack_low} bytes passes the bound "
                              f"{STACK_BOUND}")

    def check_page_tables(self, now):
        a, b = PAGE_TABLES
        for off in range(a, b, 8):
            was, isnow = self.entry[off:off + 8], now[off:off + 8]
            if was != isnow and (was[1:] != isnow[1:] or
                                 (was[0] ^ isnow[0]) & ~ENTRY_ACCESS_BITS & 0xFF):
                raise SoakFailure(f"page-table entry at {off:#x} changed beyond its "
                                  f"accessed and dirty bits: {was.hex()} -> {isnow.hex()}")
        self.bytes_compared += b - a

    def check_cpu(self):
        regs = self.vm.registers()
        if regs.get("HLT"):
            raise SoakFailure("the processor has halted")
        rip = regs["RIP"]
        if not any(a <= rip < b for a, b in self.text):
            raise SoakFailure(f"RIP {rip:#x} is outside the image's code")

    def stop_at_frame_boundary(self):
        return stop_at_frame_boundary(self.vm, self.frame_loop)

    def check_screen(self, frame):
        want = self.oracle.frame(frame)
        got = self.vm.screen()
        if got != want:
            raise SoakFailure(f"frame {frame} on screen differs from the host rendering at "
                              f"{first_pixel_difference(got, want)}")
        self.bytes_compared += SCREEN_BYTES

    def sample(self):
        frame = self.stop_at_frame_boundary()
        try:
            if not self.frames < frame <= self.frames + MAX_FRAMES_PER_SAMPLE:
                raise SoakFailure(f"the frame counter went from {self.frames} to {frame}")
            self.frames = frame
            check_transcript(self.vm.serial())
            self.check_memory()
            self.check_screen(frame)
            self.check_cpu()
            self.samples += 1
        finally:
            self.vm.gdb().cont()

    def boot(self):
        gdb = self.vm.gdb()
        regs = gdb.run_to(self.kernel_main, BOOT_TIMEOUT, hardware=True)
        rsp_at_main = STACK_TOP - 8  # the call's return address
        if regs.get("rsp") != rsp_at_main:
            raise SoakFailure(f"RSP at kernel_main is {regs.get('rsp', 0):#x}, "
                              f"not {rsp_at_main:#x}")
        self.entry = self.vm.read_phys(0, self.memory)
        # The first entry of the frame loop: the boot screen is finished and
        # copied to the backdrop, the steady-state row written.
        gdb.run_to(self.frame_loop, BOOT_TIMEOUT, hardware=True)
        self.backdrop = self.vm.backdrop()
        want = self.oracle.boot_screen()
        if self.backdrop != want:
            raise SoakFailure("the backdrop is not the host rendering of the boot screen at "
                              f"{first_pixel_difference(self.backdrop, want)}")
        gdb.cont()

    def run(self, seconds, interval=1.0):
        with self.vm, self.oracle:
            self.boot()
            start = time.monotonic()
            self.sample()
            while time.monotonic() - start < seconds:
                time.sleep(interval)
                self.sample()
            elapsed = time.monotonic() - start
        return {"seconds": round(elapsed, 1), "frames": self.frames, "samples": self.samples,
                "bytes_compared": self.bytes_compared,
                "stack_bytes": STACK_TOP - self.stack_low,
                "stack_to_image_end": self.stack_low - self.image_end,
                "fps": round(self.frames / elapsed, 1) if elapsed else 0}


def real_kvm():
    """KVM that is hardware virtualisation, not a nested layer in a VM."""
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return False
    with open("/proc/cpuinfo") as f:
        return " hypervisor" not in f.read()


# Long enough under TCG for a few hundred frames between the two stops.
SHAPE_RUN_S = 0.3


def shape_list():
    shapes = [(m, mem, cpu, "tcg") for m in MACHINES for mem in (128, 512, 2048)
              for cpu in ("qemu64", "max")]
    if real_kvm():
        shapes += [(m, mem, "host", "kvm") for m in MACHINES for mem in (128, 512, 2048)]
    return shapes


ShapeResult = collections.namedtuple("ShapeResult", "shape digest problem seconds frames")


def watch_animation(vm, oracle, frame_loop):
    """The frames of two stops at a frame boundary, the first compared whole
    with the host rendering; raises SoakFailure if it differs or the counter
    stands still."""
    first = stop_at_frame_boundary(vm, frame_loop)
    want = oracle.frame(first)
    if vm.screen() != want:
        raise SoakFailure(f"frame {first} differs from the host rendering at "
                          f"{first_pixel_difference(vm.screen(), want)}")
    vm.gdb().cont()
    time.sleep(SHAPE_RUN_S)
    second = stop_at_frame_boundary(vm, frame_loop)
    if second <= first:
        raise SoakFailure(f"the animation stands still: frame {first}, then {second}")
    return first, second


def boot_shape(image, shape):
    machine, mem, cpu, accel = shape
    start = time.monotonic()
    frame_loop = Elf.load(image).address(FRAME_LOOP)
    try:
        with Qemu(image, machine=machine, memory_mib=mem, cpu=cpu, accel=accel,
                  gdb_port=ANY_PORT, stop_at_start=True) as vm, \
                FrameOracle(os.path.dirname(os.path.abspath(image))) as oracle:
            vm.gdb().cont()
            vm.wait_for_serial(STEADY_STATE_ROW, BOOT_TIMEOUT)
            seconds = time.monotonic() - start
            frames = watch_animation(vm, oracle, frame_loop)
            digest = hashlib.sha256(vm.backdrop())
            check_transcript(vm.serial())
    except (QemuError, GdbError, SoakFailure) as e:
        return ShapeResult(shape, None, str(e)[:200], 0, None)
    return ShapeResult(shape, digest.hexdigest(), "", seconds, frames)


def shapes(image):
    """[ShapeResult] of every shape, booted in parallel."""
    with concurrent.futures.ThreadPoolExecutor(len(shape_list())) as pool:
        return list(pool.map(lambda s: boot_shape(image, s), shape_list()))


def shapes_markdown(results):
    ref = next((r.digest for r in results if r.digest), None)
    lines = ["# Machine shapes", "",
             "The image booted in QEMU (`tests/kit/soak.py shapes`): each shape must reach",
             "the twelfth serial row with the twelve rows exactly, animate (two stops at a",
             "frame boundary, the counter advancing, the first frame equal to the host",
             "rendering) and show the same backdrop.", "",
             "| machine | RAM | CPU | accel | row 12 | animates | backdrop |",
             "|---|---|---|---|---|---|---|"]
    for r in results:
        machine, mem, cpu, accel = r.shape
        ok = "yes" if r.digest else f"no: {r.problem}"
        animates = "frames %d, %d" % r.frames if r.frames else "-"
        same = "same" if r.digest == ref and r.digest else "-" if not r.digest else "DIFFERENT"
        lines.append(f"| {machine} | {mem} MiB | {cpu} | {accel} | {ok} | {animates} | {same} |")
    if not real_kvm():
        lines += ["", "KVM with `-cpu host` is not in the table: /dev/kvm here is a nested",
                  "layer inside a virtual machine, not hardware virtualisation."]
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("action", choices=["endurance", "shapes"])
    ap.add_argument("--build", default=os.environ.get("QUORVEL_BUILD", "build"))
    ap.add_argument("--source", default=os.environ.get("QUORVEL_SOURCE", "."))
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--machine", default="pc")
    ap.add_argument("--memory", type=int, default=128)
    ap.add_argument("--cpu", default="qemu64")
    ap.add_argument("--accel", default="tcg")
    ap.add_argument("--markdown")
    a = ap.parse_args()
    image = os.path.join(a.build, "kernel.elf")
    if a.action == "shapes":
        results = shapes(image)
        text = shapes_markdown(results)
        print(text)
        if a.markdown:
            with open(a.markdown, "w") as f:
                f.write(text)
        return 0 if all(r.digest for r in results) and len({r.digest for r in results}) == 1 \
            else 1
    try:
        result = Endurance(image, a.source, a.machine, a.memory, a.cpu,
                           a.accel).run(a.seconds)
    except (SoakFailure, QemuError, GdbError) as e:
        print(f"FAIL: {e}")
        return 1
    print("endurance: " + ", ".join(f"{k} {v}" for k, v in result.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
