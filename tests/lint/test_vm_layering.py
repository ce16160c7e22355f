"""vm/ stands in layers: memory below the processor, the processor below the
compiler of hot blocks. A header or source in a lower folder that includes
one of a higher folder fails here, with the file, the line and the rule."""

import os
import re

import pytest

# Each folder and the folders it must not include.
RULES = {
    "vm/mem": ("vm/cpu", "vm/jit"),
    "vm/cpu": ("vm/jit",),
}
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
SOURCES = (".h", ".cpp")


def offences(root):
    """Every include across a layer under root, as 'file:line: includes x'."""
    found = []
    for folder, above in RULES.items():
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and m.group(1).startswith(tuple(a + "/" for a in above)):
                            found.append("%s:%d: includes %s (%s stands below it)" % (
                                os.path.relpath(path, root), number, m.group(1), folder))
    return found


def test_vm_layers_include_nothing_above_them(source):
    found = offences(source)
    assert not found, "\n".join(found)


# What the scan must catch (and what it must let through) in a small tree.
CASES = [
    ("vm/mem/paging.cpp", '#include "vm/cpu/core.h"\n', True),
    ("vm/mem/tlb.h", '#  include <vm/jit/jit.h>\n', True),
    ("vm/cpu/core.h", '#include "vm/jit/jit.h"\n', True),
    ("vm/cpu/core.h", '#include "vm/mem/tlb.h"\n#include "vm/devices/bus.h"\n', False),
    ("vm/jit/jit.cpp", '#include "vm/cpu/core.h"\n', False),
    ("vm/mem/ram.h", '// #include "vm/cpu/core.h" once\n', False),
    ("vm/mem/notes.txt", '#include "vm/cpu/core.h"\n', False),
]


@pytest.mark.parametrize("path,text,caught", CASES, ids=[c[0] + (" caught" if c[2] else " allowed")
                                                        for c in CASES])
def test_scan_catches_an_include_across_a_layer(tmp_path, path, text, caught):
    target = tmp_path / path
    target.parent.mkdir(parents=True)
    target.write_text(text)
    found = offences(str(tmp_path))
    assert bool(found) == caught, found
    if caught:
        assert found[0].startswith(path + ":")
