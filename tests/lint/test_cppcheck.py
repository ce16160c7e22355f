"""cppcheck over the kernel sources; fails on any finding not suppressed in
tests/lint/cppcheck.supp (every suppression there carries its reason)."""

import os
import subprocess

import lintdb
from testenv import require_tool

CHECKS = "warning,style,performance,portability"


def test_cppcheck(build, source):
    require_tool("cppcheck", "cppcheck")
    db_dir = os.path.join(build, "lint", "cppcheck")
    entries = lintdb.write_db(build, source, db_dir)
    supp = os.path.join(source, "tests", "lint", "cppcheck.supp")
    cmd = ["cppcheck", f"--enable={CHECKS}", "--std=c++20", "--inline-suppr", "-q",
           "--error-exitcode=1", f"--suppressions-list={supp}",
           f"--project={os.path.join(db_dir, 'compile_commands.json')}",
           f"-j{os.cpu_count() or 2}",
           "--template={file}:{line}: {severity} [{id}] {message}"]
    # Relative to the source dir, so that the suppressions' paths match.
    proc = subprocess.run(cmd, cwd=source, capture_output=True, text=True)
    findings = [line for line in proc.stderr.splitlines() if line.strip()]
    assert proc.returncode == 0 and not findings, \
        "cppcheck: %d files, %d findings:\n%s" % (len(entries), len(findings), "\n".join(findings))
