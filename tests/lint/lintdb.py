"""The kernel sources to analyse and the compile command of each.

A build dir's compile_commands.json holds every kernel source twice: once
with the image's flags and once for the host library. The analysers see the
image's form (that is the code that runs), except for arch/host.cpp, which
only exists on the host. GCC-only flags are dropped because clang-tidy treats
an unknown flag as an error.
"""

import json
import os
import shlex
import sys

KERNEL_DIRS = ("gfx", "src", "arch")
GCC_ONLY_FLAGS = {"-fno-tree-loop-distribute-patterns", "-fno-stack-clash-protection"}


def kernel_sources(source):
    """Every .cpp under the kernel directories, relative to the source dir."""
    found = []
    for top in KERNEL_DIRS:
        for root, _, files in os.walk(os.path.join(source, top)):
            found += [os.path.relpath(os.path.join(root, f), source)
                      for f in files if f.endswith(".cpp")]
    return sorted(found)


def is_image_entry(entry):
    return "-DQUORVEL_IMAGE=1" in entry["command"]


def clean_command(command):
    return shlex.join(a for a in shlex.split(command) if a not in GCC_ONLY_FLAGS)


def lint_entries(build, source):
    """One compile entry per kernel source, image flags preferred."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        db = json.load(f)
    chosen = {}
    for entry in db:
        rel = os.path.relpath(entry["file"], source)
        if rel.startswith(".."):
            continue
        if rel not in chosen or (is_image_entry(entry) and not is_image_entry(chosen[rel])):
            chosen[rel] = entry
    entries = []
    for rel in kernel_sources(source):
        if rel not in chosen:
            sys.exit(f"lint: {rel} is in no compile command of {build}; re-run cmake")
        e = dict(chosen[rel])
        e["command"] = clean_command(e["command"])
        entries.append(e)
    return entries


def write_db(build, source, out_dir):
    """Writes the filtered database to out_dir; returns the entries."""
    entries = lint_entries(build, source)
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "compile_commands.json"), "w") as f:
        json.dump(entries, f, indent=1)
    return entries
