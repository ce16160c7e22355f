"""The peer benchmark's images (bench/peer/) in our machine: the 32-bit and
the 64-bit build, a few rounds each (the rounds cell set as the bench could),
print the host's checksum for those rounds and halt. The bench compares the
peers' checksums with the same host answer."""

import subprocess

import pytest

from kit.images import machine
from testenv import built

ROUNDS = (0, 3)
BUDGET = 100_000_000


@pytest.mark.parametrize("image", ["bench/peer32.elf", "bench/peer64.elf"])
def test_checksum_is_the_hosts(image):
    path, codes = built(image), machine.exit_codes()
    for rounds in ROUNDS:
        want = subprocess.run([built("bench/peer_checksum"), str(rounds)], capture_output=True,
                              text=True, check=True, timeout=60).stdout
        run = machine.boot(path, BUDGET, cells={"peer_rounds": rounds}, timeout=120)
        assert run.status == codes["HALTED"], run.describe()
        assert run.serial.decode() == "peer start\n" + want, (rounds, run.serial)
