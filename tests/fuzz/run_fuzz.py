"""Builds and runs the libFuzzer targets of tests/fuzz/.

    run_fuzz.py build BUILD_DIR
    run_fuzz.py run BUILD_DIR TARGET [--seconds N]
    run_fuzz.py all BUILD_DIR [--seconds N]      (build, then every target)
    run_fuzz.py soak BUILD_DIR [--seconds N]     (build, then grow every corpus)

BUILD_DIR is the clang build dir of the fuzz project (make test uses
<build>/fuzz). `run` first replays the committed regression inputs
(tests/fuzz/regressions/TARGET/) and the seed corpus (tests/fuzz/corpus/TARGET/),
then fuzzes for N seconds (default $QUORVEL_FUZZ_SECONDS or 20). New corpus
units go to BUILD_DIR/corpus/TARGET, never into the source tree; a crash
input lands in BUILD_DIR/artifacts/TARGET/ and belongs in regressions/ once
the fault is fixed.

`soak` (make soak) fuzzes each target in rounds until a round finds no new
coverage feature (or N seconds are spent), then merges what it found into
tests/fuzz/corpus/TARGET/ with libFuzzer's -merge=1: only the units that add
features beyond the committed ones, so that the committed corpus stays
minimal and `run` (make test) replays the grown corpus.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import outcome  # noqa: E402

DEFAULT_SECONDS = int(os.environ.get("QUORVEL_FUZZ_SECONDS", "20"))
# Per input: a run that takes longer is a hang (a decoder that consumes no
# byte), reported as a failure with the input saved.
INPUT_TIMEOUT_S = 10


def targets():
    return sorted(os.path.basename(p)[:-4] for p in glob.glob(os.path.join(HERE, "*_fuzz.cpp")))


def clang():
    for name in ("clang++-14", "clang++"):
        if shutil.which(name):
            return name
    return None


def fuzzer_missing():
    """Why libFuzzer cannot be used here, or None."""
    cxx = clang()
    if cxx is None:
        return "clang++ is not installed"
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "probe.cpp")
        with open(src, "w") as f:
            f.write("#include <stddef.h>\n#include <stdint.h>\nextern \"C\" int "
                    "LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
        proc = subprocess.run([cxx, "-fsanitize=fuzzer,address", src, "-o",
                               os.path.join(tmp, "probe")], capture_output=True, text=True)
    if proc.returncode != 0:
        return "clang++ cannot link libFuzzer (tools/setup.sh installs libclang-rt-14-dev)"
    return None


def build(build_dir):
    why = fuzzer_missing()
    if why:
        return outcome.skip_status(why)
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        subprocess.run(["cmake", "-S", HERE, "-B", build_dir, "-G", "Ninja",
                        f"-DCMAKE_CXX_COMPILER={clang()}"], check=True, stdout=subprocess.DEVNULL)
    proc = subprocess.run(["cmake", "--build", build_dir], capture_output=True, text=True)
    if proc.returncode != 0:
        print(proc.stdout + proc.stderr)
        print("FAIL: the fuzz targets do not build")
        return 1
    return 0


def replay(binary, inputs):
    """Runs the binary once over each committed input; the failures."""
    if not inputs:
        return 0
    proc = subprocess.run([binary, "-runs=1", f"-timeout={INPUT_TIMEOUT_S}"] + inputs,
                          capture_output=True, text=True)
    if proc.returncode != 0:
        print(proc.stdout + proc.stderr)
    return proc.returncode


def committed_inputs(kind, target):
    return sorted(p for p in glob.glob(os.path.join(HERE, kind, target, "*")) if os.path.isfile(p))


def fuzz(build_dir, target, seconds):
    binary = os.path.join(build_dir, target)
    if not os.path.exists(binary):
        return outcome.skip_status(f"{binary} is not built (fuzzing unavailable here)")
    regressions = committed_inputs("regressions", target)
    seeds = committed_inputs("corpus", target)
    if replay(binary, regressions + seeds) != 0:
        print(f"FAIL: {target} fails on a committed input")
        return 1
    work = os.path.join(build_dir, "corpus", target)
    artifacts = os.path.join(build_dir, "artifacts", target) + os.sep
    os.makedirs(work, exist_ok=True)
    os.makedirs(artifacts, exist_ok=True)
    cmd = [binary, f"-max_total_time={seconds}", f"-timeout={INPUT_TIMEOUT_S}", "-print_final_stats=1",
           f"-artifact_prefix={artifacts}", work, os.path.join(HERE, "corpus", target)]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    stats = dict(re.findall(r"stat::(\w+):\s+(\d+)", proc.stderr))
    if proc.returncode != 0:
        print(proc.stderr[-20000:])
        print(f"FAIL: {target} crashed; the input is in {artifacts}")
        return 1
    print(f"{target}: {len(regressions)} regression inputs and {len(seeds)} seeds replayed, "
          f"{stats.get('number_of_executed_units', '?')} runs in {seconds} s "
          f"({stats.get('average_exec_per_sec', '?')}/s), corpus {len(os.listdir(work))} units, "
          f"peak RSS {stats.get('peak_rss_mb', '?')} MB")
    return 0


# One round of the corpus-growth loop; a round that ends with no more
# coverage features than the best round before it ends the loop.
SOAK_ROUND_S = 60
STATUS = re.compile(r"^#\d+\s+\w+\s+cov: \d+ ft: (\d+)", re.M)


def features(stderr):
    """The coverage features at the end of a run (None if it printed none)."""
    found = STATUS.findall(stderr)
    return int(found[-1]) if found else None


def grow(build_dir, target, seconds):
    """Fuzzes in rounds until one adds no feature; merges into the corpus."""
    binary = os.path.join(build_dir, target)
    committed = os.path.join(HERE, "corpus", target)
    work = os.path.join(build_dir, "corpus", target)
    artifacts = os.path.join(build_dir, "artifacts", target) + os.sep
    os.makedirs(work, exist_ok=True)
    os.makedirs(artifacts, exist_ok=True)
    spent, rounds, grew, best = 0, 0, True, -1
    while grew and spent < seconds:
        round_s = min(SOAK_ROUND_S, seconds - spent)
        proc = subprocess.run([binary, f"-max_total_time={round_s}", f"-timeout={INPUT_TIMEOUT_S}",
                               f"-artifact_prefix={artifacts}", work, committed],
                              capture_output=True, text=True)
        if proc.returncode != 0:
            print(proc.stderr[-20000:])
            print(f"FAIL: {target} crashed; the input is in {artifacts}")
            return 1
        reached = features(proc.stderr)
        grew = reached is None or reached > best
        best = max(best, reached or 0)
        spent, rounds = spent + round_s, rounds + 1
        print(f"{target}: round {rounds}: {reached} features", flush=True)
    units = len(os.listdir(committed))
    proc = subprocess.run([binary, "-merge=1", f"-timeout={INPUT_TIMEOUT_S}", committed, work],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        print(proc.stderr[-20000:])
        print(f"FAIL: merging the grown corpus of {target}")
        return 1
    state = "stopped growing" if not grew else f"still growing after {seconds} s"
    print(f"{target}: {state} after {rounds} rounds; {len(os.listdir(committed)) - units} "
          f"units merged into {committed}")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("action", choices=["build", "run", "all", "soak"])
    ap.add_argument("build_dir")
    ap.add_argument("target", nargs="?")
    ap.add_argument("--seconds", type=int, default=DEFAULT_SECONDS)
    a = ap.parse_args()
    build_dir = os.path.abspath(a.build_dir)
    if a.action == "build":
        return build(build_dir) or 0
    if a.action == "run":
        return fuzz(build_dir, a.target, a.seconds)
    built = build(build_dir)
    if built:
        return built
    if a.action == "soak":
        return max([grow(build_dir, t, a.seconds) for t in targets()] or [0])
    return max([fuzz(build_dir, t, a.seconds) for t in targets()] or [0])


if __name__ == "__main__":
    sys.exit(main())
