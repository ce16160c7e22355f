"""tools/ is the product: what make targets run. It imports nothing of the
test kit (tests/kit), holds no tests, and its Python folders import each
other in one direction only."""

import ast
import os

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
