"""How a Python test's outcome reaches CTest: passed is 0, a skip is
outcome.SKIP_CODE (CTest's SKIP_RETURN_CODE), and under CI=true a skip is a
failure; a file that collects no test fails too. Each case runs pytest with
the shared conftest on a small file of its own."""

import os
import subprocess
import sys

import pytest

import outcome

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
RUN_TIMEOUT_S = 60

PASSING = "def test_a():\n    pass\n"
SKIPPING = "import pytest\n\ndef test_a():\n    pass\n\ndef test_b():\n    pytest.skip('no tool')\n"
FAILING = "def test_a():\n    assert False\n"
EMPTY = "X = 1\n"

# (what, the file's text, CI=true, the exit status CTest must see)
CASES = [
    ("all passed", PASSING, False, 0),
    ("a skip is a skip", SKIPPING, False, outcome.SKIP_CODE),
    ("a skip fails under CI", SKIPPING, True, 1),
    ("a failure stays a failure", FAILING, False, 1),
    ("no test collected fails", EMPTY, False, 1),
]


@pytest.mark.parametrize("what, text, ci, status", CASES, ids=[c[0] for c in CASES])
def test_pytest_outcome(tmp_path, what, text, ci, status):
    path = tmp_path / "test_case.py"
    path.write_text(text)
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    env["PYTHONPATH"] = os.pathsep.join([TESTS, os.path.join(os.path.dirname(TESTS), "tools")])
    if ci:
        env["CI"] = "true"
    proc = subprocess.run([sys.executable, "-m", "pytest", "-c", os.path.join(TESTS, "pytest.ini"),
                           "--rootdir", str(tmp_path), "-p", "conftest", str(path)],
                          env=env, capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
    assert proc.returncode == status, proc.stdout[-2000:] + proc.stderr[-2000:]


@pytest.mark.parametrize("ci, status", [(False, outcome.SKIP_CODE), (True, 1)])
def test_runner_skip_status(ci, status):
    """A check that is no pytest file (the fuzz runner) stands in the same way."""
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    if ci:
        env["CI"] = "true"
    proc = subprocess.run([sys.executable, os.path.join(TESTS, "outcome.py"), "no tool"], env=env,
                          capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
    assert proc.returncode == status and "no tool" in proc.stdout, (proc.returncode, proc.stdout)
