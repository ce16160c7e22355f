"""Instructions per frame and per phase, counted by callgrind frame by frame
over PERIOD frames from frame 0 (the period of the core's (pulse, surge)
pair): deterministic, unlike the times.

bench/frame_driver.cpp switches the instrumentation on around two runs only,
the kernel's own frame loop (draw_frame, advance_frame) and the same frames
phase by phase through one wrapper per phase (bench_phase_NN_name), and dumps
the counts after every frame. The inclusive count of a function in one dump
is the sum of its own cost lines and of the inclusive costs of its calls."""
import os
import re
import shutil
import statistics
import subprocess

PERIOD = 5040
FRAME_FNS = ("draw_frame(AnimationState&)", "advance_frame(AnimationState&)")
PHASE_FN = re.compile(r"^bench_phase_(\d\d_\w+)$")
TRIGGER = re.compile(r"^desc: Trigger: Client Request: (frame|phases) (\d+)$")
COST = re.compile(r"^[+-]?\d+\s+(\d+)$")


def inclusive_counts(path):
    """(run, frame, {function: inclusive instructions}) of one dump."""
    run, frame, fn, counts = None, None, None, {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("fn="):
                fn = line[3:]
                continue
            m = COST.match(line)
            if m and fn is not None:
                counts[fn] = counts.get(fn, 0) + int(m.group(1))
                continue
            m = TRIGGER.match(line)
            if m:
                run, frame = m.group(1), int(m.group(2))
    return run, frame, counts


def spread(values):
    return {"average": round(sum(values) / len(values)), "min": min(values),
            "median": round(statistics.median(values)), "max": max(values),
            "max_at_frame": values.index(max(values))}


def measure(build, out_dir):
    driver = os.path.join(build, "bench", "frame_driver")
    if not shutil.which("valgrind"):
        print("callgrind: SKIP: valgrind is not installed")
        return {}
    dumps = os.path.join(out_dir, "callgrind")
    shutil.rmtree(dumps, ignore_errors=True)
    os.makedirs(dumps)
    # Valgrind keeps its own mappings (the client's loader among them) above
    # 0x8000000, so that the surfaces can take their fixed addresses below.
    subprocess.run(["valgrind", "--tool=callgrind", "--instr-atstart=no",
                    "--aspace-minaddr=0x8000000", "--compress-strings=no", "--compress-pos=no",
                    "--callgrind-out-file=" + os.path.join(dumps, "out"), driver],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    frames = [0] * PERIOD
    phases = {}
    for name in os.listdir(dumps):
        run, frame, counts = inclusive_counts(os.path.join(dumps, name))
        if run == "frame":
            frames[frame] = sum(counts.get(fn, 0) for fn in FRAME_FNS)
        elif run == "phases":
            for fn, n in counts.items():
                m = PHASE_FN.match(fn)
                if m:
                    phases.setdefault(m.group(1), [0] * PERIOD)[frame] = n
    shutil.rmtree(dumps)
    frame = spread(frames)
    by_phase = {name: spread(v) for name, v in sorted(phases.items())}
    return {"frame": frame["average"], "frame_max": frame["max"], "frame_spread": frame,
            "phases": {name: s["average"] for name, s in by_phase.items()},
            "phase_spread": by_phase, "period": PERIOD}
