"""clang-tidy over the kernel sources with the root .clang-tidy; fails on any finding."""

import concurrent.futures
import os
import subprocess

import lintdb
from testenv import require_tool


def run_one(binary, db_dir, path):
    proc = subprocess.run([binary, "-p", db_dir, "--quiet", path],
                          capture_output=True, text=True)
    findings = [line for line in proc.stdout.splitlines()
                if ": warning:" in line or ": error:" in line]
    return path, proc.returncode, findings, proc.stdout + proc.stderr


def test_clang_tidy(build, source):
    binary = require_tool("clang-tidy-14", "clang-tidy", "clang-tidy")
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
    assert not failed, f"clang-tidy: {len(entries)} files, {failed} with findings"
