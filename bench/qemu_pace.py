"""QEMU's pace at every SPEED of `make run` (tools/qemu/pace.py: speed 1 is
the power of two nearest to the designed frame rate): the frames per second
of the real kernel (its own frame counter, read as bench/qemu_fps.py reads it) and
the guest instructions per second achieved (QEMU's instruction count, QMP
query-replay, under -icount) against the rate asked. A figure, not a check:
the host decides whether a pace holds."""
import os
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tools"))

from qemu import harness, pace, readout  # noqa: E402
from qemu.transcript import STEADY_STATE_ROW  # noqa: E402

BOOT_TIMEOUT = 120
WARM_UP_S = 1.0
INTERVAL_S = 4.0


def icount(vm):
    return vm.qmp.command("query-replay").get("icount", 0)


def cpu_seconds(pid):
    """User plus system time QEMU has used, all its threads."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure_speed(image, speed, decoder, paced):
    with harness.Qemu(image, extra_args=paced.icount_args(speed)) as vm:
        vm.wait_for_serial(STEADY_STATE_ROW, BOOT_TIMEOUT)
        time.sleep(WARM_UP_S)
        t0, f0 = readout.frame_now(vm, decoder)
        i0, c0 = icount(vm), cpu_seconds(vm.proc.pid)
        time.sleep(INTERVAL_S)
        t1, f1 = readout.frame_now(vm, decoder)
        i1, c1 = icount(vm), cpu_seconds(vm.proc.pid)
    elapsed = t1 - t0
    asked = paced.asked_ips(speed)
    fps_asked = paced.frames_per_second(speed)
    return {
        "speed": speed,
        "icount_shift": paced.shift(speed),
        "asked_ips": asked,
        # What the pace gives at the build's measured instructions per frame.
        "asked_frames_per_second": round(fps_asked, 1) if fps_asked else None,
        # The count only runs under -icount; unpaced it stays 0.
        "achieved_ips": round((i1 - i0) / elapsed) if asked else None,
        "frames_per_second": round((f1 - f0) / elapsed, 1),
        # Host cores QEMU kept busy (1.0: one core all the time).
        "qemu_cpu": round((c1 - c0) / elapsed, 2),
    }


def measure(build):
    image = os.path.join(build, "kernel.elf")
    decoder = readout.FramesReadout(SOURCE)
    paced = pace.Pace.of_image(image, build)
    rows = []
    for speed in pace.SPEEDS:
        try:
            row = measure_speed(image, speed, decoder, paced)
        except (harness.QemuError, RuntimeError, OSError) as e:
            print(f"qemu pace {speed}: SKIP: {e}")
            continue
        rows.append(row)
        achieved = row["achieved_ips"]
        share = f" ({100 * achieved / row['asked_ips']:.1f} % of asked)" if achieved else ""
        gives = row["asked_frames_per_second"]
        print(f"qemu pace {speed:>4}: asked {row['asked_ips'] or 'unpaced'}, achieved "
              f"{achieved if achieved is not None else '-'}{share}, "
              f"{row['frames_per_second']} frames/s"
              f"{f' (the pace gives {gives})' if gives else ''}, QEMU {row['qemu_cpu']} cores")
    return rows


if __name__ == "__main__":
    measure(harness.build_dir())
