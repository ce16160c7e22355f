"""The tools' ELF reader (tools/qemu/elf.py) on both classes of image: what
it reads of the kernel (ELF64) and of 32-bit test images (ELF32) must be
what binutils read of the same files."""

import os
import re
import subprocess

import pytest

from qemu.elf import Elf, ElfError
from qemu.harness import build_dir
from testenv import require_tool

STT_FILE = 4  # the source file's name, which nm leaves out

IMAGES = ["kernel.elf", "tests/vm/images/hello32.elf", "tests/vm/images/exceptions32.elf"]


def _path(name):
    path = os.path.join(build_dir(), name)
    if not os.path.exists(path):
        pytest.fail("%s is not built" % path)
    return path


@pytest.mark.parametrize("name", IMAGES)
def test_symbols_and_segments_as_binutils_read_them(name):
    require_tool("nm", "binutils")
    path = _path(name)
    elf = Elf.load(path)
    nm = subprocess.run(["nm", "--defined-only", path], capture_output=True, text=True,
                        check=True).stdout
    want = {}
    for line in nm.splitlines():
        value, _, sym = line.split(" ", 2)
        want.setdefault(sym, set()).add(int(value, 16))
    got = {}
    for s in elf.symbols:
        if s.name and s.shndx != 0 and s.type != STT_FILE:
            got.setdefault(s.name, set()).add(s.value)
    assert got == want
    out = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True,
                         check=True).stdout
    loads = [tuple(int(f, 16) for f in m.groups()) for m in re.finditer(
        r"^\s*LOAD\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+0x[0-9a-f]+\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)",
        out, re.M)]
    assert [(s.offset, s.vaddr, s.filesz, s.memsz) for s in elf.loads()] == loads
    entry = re.search(r"Entry point (0x[0-9a-f]+)", out).group(1)
    assert elf.entry == int(entry, 16)


@pytest.mark.parametrize("data", [b"", b"\x7fELF\x01\x01" + bytes(20), b"\x7fELF\x03\x01" + bytes(60),
                                  b"\x7fELF\x02\x02" + bytes(60)])
def test_refuses_what_is_not_a_little_endian_elf(data):
    with pytest.raises(ElfError):
        Elf(data)
