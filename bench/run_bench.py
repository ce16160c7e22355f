#!/usr/bin/env python3
"""`make bench`: runs the host benchmarks, counts instructions per frame and
per phase with callgrind, measures the real kernel's frames per second under
QEMU and the machine of the page (vm.wasm) in node and Chromium
(web_bench.py), prints one table and writes $QUORVEL_BUILD/bench/summary.json.
Its "watch" section holds what a person watching gets against the design:
the page's and QEMU's frame rates at the default pace, the page's CPU and
the contended run, each with its target and whether it was met."""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))

import callgrind_count  # noqa: E402
import chart  # noqa: E402
import peer_bench  # noqa: E402
import qemu_fps  # noqa: E402
import qemu_pace  # noqa: E402
import vm_speed  # noqa: E402
import web_bench  # noqa: E402
from qemu import pace  # noqa: E402

FRAME_TOTAL = "frame (whole, avg of cycle)"
BOOT_TOTAL = "boot screen without delays"


def build_dir():
    return os.environ.get("QUORVEL_BUILD", os.path.join(os.path.dirname(HERE), "build"))


def run_host_bench(out_dir):
    path = os.path.join(out_dir, "bench.json")
    exe = os.path.join(build_dir(), "bench", "quorvel_bench")
    subprocess.run([exe, "--json=" + path], check=True)
    with open(path) as f:
        return json.load(f)["rows"]


def ratio(num, den):
    return round(num / den, 3) if num > 0 and den > 0 else None


def find(rows, group, name):
    for r in rows:
        if r["group"] == group and r["name"] == name:
            return r
    return None


def summarise(rows, instructions, fps, web, vm):
    frame = find(rows, "frame", FRAME_TOTAL) or {}
    boot = find(rows, "boot", BOOT_TOTAL) or {}
    return {
        "frame_ns": frame.get("code_ns"),
        "frame_floor_ns": frame.get("floor_ns"),
        "frame_straightforward_ns": frame.get("straight_ns"),
        "frame_vs_floor": ratio(frame.get("code_ns", -1), frame.get("floor_ns", -1)),
        "straightforward_vs_frame": ratio(frame.get("straight_ns", -1), frame.get("code_ns", -1)),
        "frame_changed_pixels": frame.get("changes"),
        "frame_change_floor_ns": frame.get("change_floor_ns"),
        "frame_vs_change_floor": ratio(frame.get("code_ns", -1), frame.get("change_floor_ns", -1)),
        "frame_fair_straightforward_ns": frame.get("fair_ns"),
        "fair_straightforward_vs_frame": ratio(frame.get("fair_ns", -1), frame.get("code_ns", -1)),
        "boot_ns": boot.get("code_ns"),
        "boot_floor_ns": boot.get("floor_ns"),
        "boot_straightforward_ns": boot.get("straight_ns"),
        "boot_vs_floor": ratio(boot.get("code_ns", -1), boot.get("floor_ns", -1)),
        "straightforward_vs_boot": ratio(boot.get("straight_ns", -1), boot.get("code_ns", -1)),
        "instructions_per_frame": instructions.get("frame"),
        "instructions_per_frame_max": instructions.get("frame_max"),
        "instructions_per_frame_spread": instructions.get("frame_spread"),
        "instructions_per_phase": instructions.get("phases"),
        "instructions_per_phase_spread": instructions.get("phase_spread"),
        "instructions_period_frames": instructions.get("period"),
        "tcg_frames_per_second": fps.get("tcg"),
        "kvm_frames_per_second": fps.get("kvm"),
        "kvm_note": fps.get("kvm_note"),
        "vm_guest_instructions_per_second": vm.get("guest_ips"),
        "vm_host_instructions_per_guest_instruction": vm.get("host_per_guest"),
        "web": web,
        "rows": rows,
    }


# What a person watching should get, and how far from it each figure may be.
PAGE_FPS_SLACK = 5            # frames a second either side of the design, in the page
QEMU_FPS_SHARE = 0.25         # QEMU's powers of two: within this share of the design
PAGE_CPU_PERCENT_MAX = 15     # the page's processes at the default pace, one core = 100
CONTENDED_SHARE_MIN = 0.5     # the contended run against the same core alone


def watch_figures(web, qemu_rows):
    """The figures of watching the animation as designed, each with its
    target and whether it was met (None: not measured)."""
    design = pace.FRAMES_PER_SECOND
    qemu_default = next((r for r in qemu_rows if r["speed"] == pace.DEFAULT_SPEED), {})

    def within(value, low, high):
        return None if value is None else low <= value <= high

    page_fps = web.get("default_pace_minute_guest_fps")
    qemu_fps = qemu_default.get("frames_per_second")
    cpu = web.get("default_pace_minute_cpu_percent")
    share = web.get("contended_vs_alone")
    return {
        "designed_fps": design,
        "page_fps": page_fps,
        "page_fps_target": [design - PAGE_FPS_SLACK, design + PAGE_FPS_SLACK],
        "page_fps_met": within(page_fps, design - PAGE_FPS_SLACK, design + PAGE_FPS_SLACK),
        "qemu_fps": qemu_fps,
        "qemu_icount_shift": qemu_default.get("icount_shift"),
        "qemu_fps_target": [round(design * (1 - QEMU_FPS_SHARE), 1),
                            round(design * (1 + QEMU_FPS_SHARE), 1)],
        "qemu_fps_met": within(qemu_fps, design * (1 - QEMU_FPS_SHARE),
                               design * (1 + QEMU_FPS_SHARE)),
        "page_cpu_percent": cpu,
        "page_cpu_percent_target_max": PAGE_CPU_PERCENT_MAX,
        "page_cpu_met": within(cpu, 0, PAGE_CPU_PERCENT_MAX),
        # Where it goes: the machine's worker, the page's thread, the compositors.
        "page_cpu_percent_by_thread": web.get("default_pace_minute_cpu_percent_by_thread"),
        # Watched in this window, the canvas at this scale (a larger one
        # composites more pixels a refresh).
        "page_window": web.get("default_pace_minute_window"),
        "page_canvas_scale": web.get("default_pace_minute_canvas_scale"),
        "page_browser": web.get("default_pace_minute_browser"),
        "page_host_load_average": web.get("default_pace_minute_host_load_average"),
        "page_host_cores": web.get("default_pace_minute_host_cores"),
        "contended_vs_alone": share,
        "contended_vs_alone_target_min": CONTENDED_SHARE_MIN,
        "contended_met": within(share, CONTENDED_SHARE_MIN, float("inf")),
        "contended_says_too_slow": web.get("one_core_contended_says_too_slow"),
        "contended_status": web.get("one_core_contended_status"),
        # Held to less of the core than the pace needs: the words must come,
        # and the pace must be back once the limit and the loops are gone.
        "overloaded_fps": web.get("one_core_overloaded_guest_fps"),
        "overloaded_says_too_slow": web.get("one_core_overloaded_says_too_slow"),
        "overloaded_status": web.get("one_core_overloaded_status"),
        "overloaded_fps_after": web.get("one_core_overloaded_after_guest_fps"),
    }


def print_summary(s):
    print("\nsummary")
    for key in ("frame_vs_floor", "frame_vs_change_floor", "straightforward_vs_frame",
                "fair_straightforward_vs_frame", "boot_vs_floor", "straightforward_vs_boot",
                "instructions_per_frame", "instructions_per_frame_max", "tcg_frames_per_second",
                "kvm_frames_per_second", "kvm_note", "vm_guest_instructions_per_second",
                "vm_host_instructions_per_guest_instruction"):
        print(f"  {key:42} {s[key]}")
    spread = s["instructions_per_frame_spread"]
    if spread:
        print(f"  instructions per frame over {s['instructions_period_frames']} frames: "
              f"min {spread['min']}, median {spread['median']}, average {spread['average']}, "
              f"max {spread['max']} (frame {spread['max_at_frame']})")
    for name, p in (s["instructions_per_phase_spread"] or {}).items():
        print(f"  instructions {name:20} min {p['min']:>8} median {p['median']:>8} "
              f"average {p['average']:>8} max {p['max']:>8}")
    for row in s.get("qemu_pace", []):
        print(f"  qemu pace {row['speed']:>4}: asked {row['asked_ips']}, achieved "
              f"{row['achieved_ips']}, {row['frames_per_second']} frames/s")
    for name, value in (s["web"] or {}).items():
        print(f"  web {name:22} {value}")
    for name, value in s["watch"].items():
        print(f"  watch {name:30} {value}")


def main():
    out_dir = os.path.join(build_dir(), "bench")
    os.makedirs(out_dir, exist_ok=True)
    rows = run_host_bench(out_dir)
    instructions = callgrind_count.measure(build_dir(), out_dir)
    fps = qemu_fps.measure(build_dir(), out_dir)
    web = web_bench.measure(build_dir(), out_dir)
    vm = vm_speed.measure(build_dir(), out_dir)
    summary = summarise(rows, instructions, fps, web, vm)
    summary["qemu_pace"] = qemu_pace.measure(build_dir())
    summary["watch"] = watch_figures(web or {}, summary["qemu_pace"])
    summary["peer"] = peer_bench.measure(build_dir(), out_dir)
    chart.write([r for r in rows if r["group"] == "frame"], os.path.join(out_dir, "frame.svg"),
                "One frame's phases, averaged over a 1680-frame cycle (log scale)")
    chart.write([r for r in rows if r["group"] == "boot"], os.path.join(out_dir, "boot.svg"),
                "The boot screen's layers (log scale)")
    with open(os.path.join(out_dir, "summary.json"), "w") as f:
        json.dump(summary, f, indent=2)
    print_summary(summary)
    print(f"\nwrote {os.path.join(out_dir, 'summary.json')}")


if __name__ == "__main__":
    main()
