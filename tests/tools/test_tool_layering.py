"""tools/ is the product: what make targets run, and nothing else. It
imports nothing of the test kit (tests/kit), holds no tests, and its Python
folders import each other in one direction only."""

import ast
import os
import re

from qemu.harness import source_dir

TOOLS = os.path.join(source_dir(), "tools")


def imported_packages(path):
    """The top-level names a Python file imports, at any depth."""
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    names = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names.update(alias.name.split(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.module and node.level == 0:
            names.add(node.module.split(".")[0])
    return names


def tool_files():
    for root, _, files in os.walk(TOOLS):
        for name in files:
            yield os.path.join(root, name)


def test_tools_hold_no_tests_and_need_no_test_kit():
    folders = {d for d in os.listdir(TOOLS) if os.path.isdir(os.path.join(TOOLS, d))}
    graph, offenders = {d: set() for d in folders}, []
    for path in tool_files():
        name = os.path.basename(path)
        rel = os.path.relpath(path, TOOLS)
        if name.startswith("test_") or name.endswith(("_test.cpp", "_test.mjs")) \
                or os.sep + "test" + os.sep in os.sep + rel:
            offenders.append("%s is a test: it belongs under tests/" % rel)
        if not name.endswith(".py"):
            continue
        folder, uses = rel.split(os.sep)[0], imported_packages(path)
        if "kit" in uses:
            offenders.append("%s imports the test kit" % rel)
        graph.setdefault(folder, set()).update((uses & folders) - {folder})

    # No loop between folders: a depth-first walk never meets a folder
    # still on its own path.
    def walk(folder, path):
        if folder in path:
            offenders.append("import loop: %s" % " -> ".join(path + [folder]))
            return
        for used in sorted(graph.get(folder, ())):
            walk(used, path + [folder])

    for folder in sorted(graph):
        walk(folder, [])
    assert not offenders, "\n".join(offenders)


def imported_tool_files(path):
    """The files of tools/ a Python file imports, at any depth."""
    with open(path) as f:
        tree = ast.parse(f.read(), path)
    names = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names += [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.module and node.level == 0:
            names += [node.module] + ["%s.%s" % (node.module, a.name) for a in node.names]
    found = set()
    for name in names:
        for candidate in (name.replace(".", os.sep) + ".py",
                          os.path.join(name.replace(".", os.sep), "__init__.py")):
            if os.path.isfile(os.path.join(TOOLS, candidate)):
                found.add(os.path.join(TOOLS, candidate))
    return found


def test_every_tool_is_run_by_a_make_target():
    """What a make target or the build names under tools/, with what those
    scripts import, is every file there: a folder the build enters with
    its own CMakeLists.txt is built whole, and a README says what is there."""
    root = os.path.dirname(TOOLS)
    named = set()
    makers = [os.path.join(root, "Makefile"), os.path.join(root, "CMakeLists.txt")]
    for where in ("web", "tests", "bench"):
        for base, _, files in os.walk(os.path.join(root, where)):
            makers += [os.path.join(base, f) for f in files if f == "CMakeLists.txt"]
    for maker in makers:
        with open(maker) as f:
            for rel in re.findall(r"tools/[\w/.-]+\.(?:py|sh)", f.read()):
                named.add(os.path.join(root, rel))
    reached, todo = set(), sorted(named)
    while todo:
        path = todo.pop()
        if path in reached or not os.path.isfile(path):
            continue
        reached.add(path)
        if path.endswith(".py"):
            todo += sorted(imported_tool_files(path))
    built = {os.path.dirname(p) for p in tool_files() if os.path.basename(p) == "CMakeLists.txt"}
    left = sorted(os.path.relpath(p, TOOLS) for p in tool_files()
                  if p not in reached and os.path.dirname(p) not in built
                  and os.path.basename(p) != "README.md" and "__pycache__" not in p)
    assert not left, "run by no make target (it belongs in tests/kit or bench/): %s" % left
