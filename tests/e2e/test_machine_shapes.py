"""The image boots to the twelfth serial row, with the twelve rows exactly,
and shows the same backdrop on the pc and q35 machines with 128 MiB, 512 MiB
and 2 GiB of RAM and the qemu64 and max CPU models (all booted in parallel;
KVM with the host CPU only where /dev/kvm is real hardware virtualisation)."""

import os
import shutil
import sys

from qemu import soak


def main():
    if shutil.which("qemu-system-x86_64") is None:
        print("SKIP: qemu-system-x86_64 is not installed (make setup)")
        return 0
    image = os.path.join(os.environ["QUORVEL_BUILD"], "kernel.elf")
    results = soak.shapes(image)
    print(soak.shapes_markdown(results))
    digests = {digest for _, digest, _, _ in results}
    failed = [(shape, problem) for shape, digest, problem, _ in results if not digest]
    for shape, problem in failed:
        print(f"FAIL: {shape}: {problem}")
    if not failed and len(digests) != 1:
        print(f"FAIL: the backdrops differ between shapes ({len(digests)} different)")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
