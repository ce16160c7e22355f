"""Where the source tree and the build folder are: QUORVEL_SOURCE and
QUORVEL_BUILD (the Makefile exports both), else this checkout and its build/."""

import os


def source_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("QUORVEL_SOURCE") or os.path.dirname(os.path.dirname(here))


def build_dir():
    return os.environ.get("QUORVEL_BUILD") or os.path.join(source_dir(), "build")
