"""Instructions per frame and per phase, counted by callgrind over one cycle of
1680 frames starting at frame 0: deterministic, unlike the times.

bench/frame_driver.cpp switches the instrumentation on around the cycles
only, runs the kernel's own frame loop (bench_frame_cycle) and the same frame
phase by phase through one wrapper per phase (bench_phase_NN_name); the
inclusive count of each, divided by the frames, is the figure."""
import os
import re
import shutil
import subprocess

CYCLE_FRAMES = 1680
FRAME_FN = "bench_frame_cycle"
PHASE_FN = re.compile(r"bench_phase_(\d\d)_(\w+)")


def inclusive_counts(out_file):
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out_file],
                          check=True, capture_output=True, text=True).stdout
    counts = {}
    for line in text.splitlines():
        m = re.match(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(.*)$", line)
        if not m:
            continue
        names = re.findall(r"(bench_frame_cycle|bench_phase_\d\d_\w+)", m.group(2))
        if names:  # the function's own summary line carries the largest count
            value = int(m.group(1).replace(",", ""))
            counts[names[0]] = max(value, counts.get(names[0], 0))
    return counts


def measure(build, out_dir):
    driver = os.path.join(build, "bench", "frame_driver")
    if not shutil.which("valgrind") or not shutil.which("callgrind_annotate"):
        print("callgrind: SKIP: valgrind is not installed")
        return {}
    out_file = os.path.join(out_dir, "callgrind.out")
    # Valgrind keeps its own mappings (the client's loader among them) above
    # 0x8000000, so that the surfaces can take their fixed addresses below.
    subprocess.run(["valgrind", "--tool=callgrind", "--instr-atstart=no", "--aspace-minaddr=0x8000000",
                    "--callgrind-out-file=" + out_file, driver],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts = inclusive_counts(out_file)
    phases = {}
    for name in sorted(n for n in counts if PHASE_FN.match(n)):
        phases[name[len("bench_phase_"):]] = round(counts[name] / CYCLE_FRAMES)
    frame = counts.get(FRAME_FN)
    return {"frame": round(frame / CYCLE_FRAMES) if frame else None, "phases": phases}
