"""The animation's range checks survive the image's optimisation: kernel.elf
holds a call to the panic path for each guard inside the function it guards
(read back through the debug line tables, inlined frames included):
- the clamp of a particle's dot position (inverted bounds),
- the index of a particle's colour class,
- the index of the pulse trace's write slot."""

import re
import subprocess

import pytest

from testenv import require_tool

# (what, the guarded function, the panic entry its check calls)
GUARDS = [
    ("particle dot clamp", "draw_particles", "panic_clamp_bounds"),
    ("particle colour class", "draw_particles", "panic_index_out_of_bounds"),
    ("trace write index", "record_trace_sample", "panic_index_out_of_bounds"),
]


def call_sites(image):
    """{panic entry: [addresses of the calls and jumps to it]}."""
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", image],
                         capture_output=True, text=True, check=True).stdout
    sites = {}
    for addr, n, rest in re.findall(r"^\s*([0-9a-f]+):\s+(?:call|jmp)\s+[0-9a-f]+ <_Z(\d+)(\w+)>",
                                    out, re.M):
        sites.setdefault(rest[:int(n)], []).append(int(addr, 16))
    return sites


def inline_chain(image, addr):
    out = subprocess.run(["addr2line", "-i", "-f", "-C", "-e", image, hex(addr)],
                         capture_output=True, text=True, check=True).stdout
    return out


@pytest.fixture(scope="module")
def sites(kernel_image):
    require_tool("objdump", "binutils")
    require_tool("addr2line", "binutils")
    return call_sites(kernel_image)


@pytest.mark.parametrize("what, function, entry", GUARDS, ids=[g[0] for g in GUARDS])
def test_guard_kept(kernel_image, sites, what, function, entry):
    chains = [inline_chain(kernel_image, a) for a in sites.get(entry, [])]
    assert any(re.search(r"^%s\(" % function, c, re.M) for c in chains), \
        f"{what}: no call of {entry} in {function}"
