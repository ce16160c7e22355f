"""cppcheck over the kernel sources; fails on any finding not suppressed in
tests/lint/cppcheck.supp (every suppression there carries its reason).

Usage: run_cppcheck.py BUILD_DIR SOURCE_DIR
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lintdb  # noqa: E402

CHECKS = "warning,style,performance,portability"


def main():
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if shutil.which("cppcheck") is None:
        print("SKIP: cppcheck is not installed (tools/setup.sh installs it)")
        return 0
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
    for line in findings:
        print(line)
    print(f"cppcheck: {len(entries)} files, {len(findings)} findings")
    return 1 if proc.returncode != 0 or findings else 0


if __name__ == "__main__":
    sys.exit(main())
