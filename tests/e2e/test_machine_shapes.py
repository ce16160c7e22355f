"""The image boots to the twelfth serial row, with the twelve rows exactly,
animates (stopped twice at a frame boundary: the counter advances and the
first frame equals the host rendering) and shows the same backdrop on the pc,
q35 and microvm machines with 128 MiB, 512 MiB and 2 GiB of RAM and the
qemu64 and max CPU models (all booted in parallel; KVM with the host CPU
only where /dev/kvm is real hardware virtualisation)."""

from kit import soak
from testenv import expect_none


def test_machine_shapes(qemu, kernel_image):
    results = soak.shapes(kernel_image)
    print(soak.shapes_markdown(results))
    failures = [f"{r.shape}: {r.problem}" for r in results if not r.digest]
    digests = {r.digest for r in results}
    if not failures and len(digests) != 1:
        failures.append(f"the backdrops differ between shapes ({len(digests)} different)")
    expect_none(failures)
