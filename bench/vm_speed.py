"""The PVH machine of vm/ over the real image's frame loop (bench/vm_bench.cpp),
natively: guest instructions per second (Google Benchmark, a time) and host
instructions per guest instruction (callgrind over a fixed run, deterministic).

Alone: PYTHONPATH=tools QUORVEL_BUILD=build python3 bench/vm_speed.py"""
import json
import os
import re
import shutil
import subprocess
import sys

# Guest instructions counted under callgrind, after vm_bench's own warm-up
# past the boot; the figures in docs/machine.md are over the same run.
CALLGRIND_INSTRUCTIONS = 20_000_000
TOTALS = re.compile(r"^totals:\s+(\d+)")


def guest_ips(exe, image, out_dir):
    path = os.path.join(out_dir, "vm_bench.json")
    subprocess.run([exe, image, "--benchmark_out=" + path, "--benchmark_out_format=json"],
                   check=True, stdout=subprocess.DEVNULL)
    with open(path) as f:
        rows = json.load(f)["benchmarks"]
    for row in rows:
        if row.get("name", "").startswith("FrameLoop") and not row.get("error_occurred"):
            return round(row["guest_ips"])
    return None


def callgrind_total(path):
    with open(path) as f:
        for line in f:
            m = TOTALS.match(line)
            if m:
                return int(m.group(1))
    return None


def host_per_guest(exe, image, out_dir):
    if not shutil.which("valgrind"):
        print("vm callgrind: SKIP: valgrind is not installed")
        return None
    out = os.path.join(out_dir, "vm_bench.callgrind")
    subprocess.run(["valgrind", "--tool=callgrind", "--instr-atstart=no",
                    "--callgrind-out-file=" + out, exe, "--callgrind",
                    str(CALLGRIND_INSTRUCTIONS), image],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = callgrind_total(out)
    os.remove(out)
    return round(total / CALLGRIND_INSTRUCTIONS, 2) if total else None


def measure(build, out_dir):
    exe = os.path.join(build, "bench", "vm_bench")
    image = os.path.join(build, "kernel.elf")
    for need in (exe, image):
        if not os.path.exists(need):
            print(f"vm bench: SKIP: {need} is not built")
            return {}
    return {"guest_ips": guest_ips(exe, image, out_dir),
            "host_per_guest": host_per_guest(exe, image, out_dir)}


if __name__ == "__main__":
    build = os.environ.get("QUORVEL_BUILD",
                           os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                        "build"))
    out_dir = os.path.join(build, "bench")
    os.makedirs(out_dir, exist_ok=True)
    json.dump(measure(build, out_dir), sys.stdout, indent=2)
    print()
