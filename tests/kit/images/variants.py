"""The kernel built by each compiler at each optimisation level: every one is
a different instruction mix for the machines to run. A variant lives in a
build folder of its own, BUILD/images/<compiler>-O<level>, configured with
QUORVEL_OPT_LEVEL and without the host tests; the main build folder is used
as it is when it already is that variant (g++ at -O2 by default), and is
never reconfigured.

    image = variants.build(variants.Variant("clang++", "0"))  # .../kernel.elf
"""

import fcntl
import os
import subprocess
from dataclasses import dataclass

from qemu.harness import build_dir, source_dir

COMPILERS = ("g++", "clang++")
# The Debian package of each compiler (tools/setup.sh installs both).
PACKAGES = {"g++": "g++", "clang++": "clang"}
LEVELS = ("0", "1", "2", "3", "s")
# The level the image ships at: the one `make test` always boots.
SHIPPED_LEVEL = "2"
CONFIGURE_TIMEOUT_S = 120
BUILD_TIMEOUT_S = 600


class BuildError(Exception):
    pass


@dataclass(frozen=True)
class Variant:
    compiler: str
    level: str

    @property
    def name(self):
        return "%s-O%s" % (self.compiler, self.level)

    def __str__(self):
        return self.name


ALL = tuple(Variant(c, level) for c in COMPILERS for level in LEVELS)
SHIPPED = tuple(v for v in ALL if v.level == SHIPPED_LEVEL)


def _cache(folder):
    """CMakeCache.txt of a build folder as {name: value}; {} if none."""
    values = {}
    try:
        with open(os.path.join(folder, "CMakeCache.txt")) as f:
            for line in f:
                name, sep, value = line.rstrip("\n").partition("=")
                if sep and not line.startswith(("#", "//")):
                    values[name.split(":")[0]] = value
    except OSError:
        pass
    return values


def _compiler_id(path):
    """'clang++' or 'g++' for a compiler path as CMake records it."""
    return "clang++" if "clang" in os.path.basename(path) else "g++"


def is_variant(folder, variant):
    cache = _cache(folder)
    return ("CMAKE_CXX_COMPILER" in cache
            and _compiler_id(cache["CMAKE_CXX_COMPILER"]) == variant.compiler
            and cache.get("QUORVEL_OPT_LEVEL", SHIPPED_LEVEL) == variant.level)


def folder(variant):
    """Where the variant's images are built."""
    main = build_dir()
    if is_variant(main, variant):
        return main
    return os.path.join(main, "images", variant.name)


def jobs():
    """Parallel compile jobs for one variant's build (JOBS, as for make)."""
    try:
        return max(1, int(os.environ.get("JOBS", "")))
    except ValueError:
        return os.cpu_count() or 1


def _run(args, timeout, what):
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise BuildError("%s took longer than %d s" % (what, timeout))
    if done.returncode != 0:
        raise BuildError("%s failed:\n%s%s" % (what, done.stdout, done.stderr))
    return done.stdout + done.stderr


def _configure(variant, path):
    if os.path.isfile(os.path.join(path, "build.ninja")) and is_variant(path, variant):
        return
    _run(["cmake", "-S", source_dir(), "-B", path, "-G", "Ninja",
          "-DCMAKE_CXX_COMPILER=" + variant.compiler, "-DQUORVEL_HOST_TESTS=OFF",
          "-DQUORVEL_OPT_LEVEL=" + variant.level],
         CONFIGURE_TIMEOUT_S, "configuring %s" % variant)


def build(variant, image="kernel.elf"):
    """The path of `image` (kernel.elf or kernel-capture.elf) of `variant`,
    built if out of date. Callers in other processes wait for
    each other on a lock, so parallel tests never run two builds in one
    folder. The main build folder is only read: `make` builds it before any
    test runs, and a test never runs a second build there. Raises BuildError
    with the compiler's output."""
    path = folder(variant)
    if path == build_dir():
        if not os.path.isfile(os.path.join(path, image)):
            raise BuildError("no %s in %s (cmake --build %s)" % (image, path, path))
        return os.path.join(path, image)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, ".variant-lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        _configure(variant, path)
        _run(["cmake", "--build", path, "-j", str(jobs()), "--target", image],
             BUILD_TIMEOUT_S, "building %s" % variant)
    return os.path.join(path, image)


def chosen():
    """The variants a run of the tests boots: QUORVEL_VARIANTS=shipped (the
    default: the shipped level with each compiler), all, or a comma-separated
    list of names (clang++-O0,g++-Os)."""
    wanted = os.environ.get("QUORVEL_VARIANTS", "shipped")
    if wanted == "shipped":
        return SHIPPED
    if wanted == "all":
        return ALL
    return tuple(by_name(name) for name in wanted.split(","))


def by_name(name):
    for v in ALL:
        if v.name == name:
            return v
    raise KeyError("no variant %s (have %s)" % (name, ", ".join(v.name for v in ALL)))
