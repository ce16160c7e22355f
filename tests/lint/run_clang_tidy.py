"""clang-tidy over the kernel sources with the root .clang-tidy; fails on any finding.

Usage: run_clang_tidy.py BUILD_DIR SOURCE_DIR
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lintdb  # noqa: E402


def tidy_binary():
    for name in ("clang-tidy-14", "clang-tidy"):
        if shutil.which(name):
            return name
    return None


def run_one(binary, db_dir, path):
    proc = subprocess.run([binary, "-p", db_dir, "--quiet", path],
                          capture_output=True, text=True)
    findings = [line for line in proc.stdout.splitlines()
                if ": warning:" in line or ": error:" in line]
    return path, proc.returncode, findings, proc.stdout + proc.stderr


def main():
    build, source = sys.argv[1], sys.argv[2]
    binary = tidy_binary()
    if binary is None:
        print("SKIP: clang-tidy is not installed (tools/setup.sh installs it)")
        return 0
    db_dir = os.path.join(build, "lint", "clang-tidy")
    entries = lintdb.write_db(build, source, db_dir)
    jobs = os.cpu_count() or 2
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        runs = [pool.submit(run_one, binary, db_dir, e["file"]) for e in entries]
        for run in runs:
            path, rc, findings, output = run.result()
            if rc != 0 or findings:
                failed += 1
                print(f"--- {os.path.relpath(path, source)}: exit {rc}")
                print(output)
    print(f"clang-tidy: {len(entries)} files, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
