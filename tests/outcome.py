"""How a check tells CTest what happened: exit 0 when it passed, SKIP_CODE
when it could not run (CTest's SKIP_RETURN_CODE, read from here by
tests/CMakeLists.txt), anything else when it failed. Under CI (CI=true),
where tools/setup.sh installs everything, a check that cannot run is a
failure: a skip there means the set-up is broken."""

import os
import sys

SKIP_CODE = 77


def under_ci():
    return os.environ.get("CI") == "true"


def skip_status(why):
    """The exit status of a check that cannot run, after saying why."""
    if under_ci():
        print(f"FAIL: skipped under CI=true: {why}")
        return 1
    print(f"SKIP: {why}")
    return SKIP_CODE


def skip_exit(why):
    sys.exit(skip_status(why))


if __name__ == "__main__":
    # outcome.py WHY: stands in for a check that cannot run at all.
    skip_exit(" ".join(sys.argv[1:]))
