"""The kernel built by g++ and clang at each optimisation level (each a
different instruction mix) boots to the same bytes in both machines: the
capture image of every variant, stopped after frame 1680, has written the
COM1 transcript and shows the golden frame 1680 over the golden boot screen,
in our machine and in QEMU.

Which variants: QUORVEL_VARIANTS (tests/kit/images/variants.py), the shipped
level with each compiler in `make test`, every level in `make soak`. The
main build's own variant is left out: tests/e2e/test_machine_boot.py and
test_animation.py boot it in the two machines already."""
# ctest-timeout: 900

import os
import tempfile

import pytest

from kit.images import machine, variants
from kit.images.expect import FRAME_BUDGET, boot_screen, frame, transcript_difference
from qemu.capture import patched_image, wait_frame
from kit.checks import first_difference
from qemu.harness import Qemu, build_dir
from qemu.transcript import TRANSCRIPT
from testenv import built, require_tool

FRAME = 1680
CAPTURE_CELL = "capture_stop_frame"
RUN_TIMEOUT_S = 600
# The main build's own variant is booted by test_machine_boot and test_animation.
VARIANTS = [v for v in variants.chosen() if variants.folder(v) != build_dir()]


def check_run(where, serial, screen, backdrop):
    assert serial == TRANSCRIPT, "%s: %s" % (where, transcript_difference(serial))
    diff = first_difference(screen, frame(FRAME))
    assert diff is None, "%s: frame %d differs from its golden at %s" % (where, FRAME, diff)
    diff = first_difference(backdrop, boot_screen())
    assert diff is None, "%s: the backdrop differs from the boot screen at %s" % (where, diff)


def built_variant(variant):
    require_tool(variant.compiler, variants.PACKAGES[variant.compiler])
    return variants.build(variant, "kernel-capture.elf")


@pytest.fixture(scope="module")
def codes():
    built(machine.RUNNER)
    return machine.exit_codes()


@pytest.mark.parametrize("variant", VARIANTS, ids=str)
def test_in_our_machine(variant, codes):
    image = built_variant(variant)
    run = machine.boot(image, FRAME_BUDGET, cells={CAPTURE_CELL: FRAME}, timeout=RUN_TIMEOUT_S)
    assert run.status == codes["HALTED"], "%s: %s" % (variant, run.describe())
    check_run("%s in our machine" % variant, run.serial, run.screen, run.backdrop)


@pytest.mark.parametrize("variant", VARIANTS, ids=str)
def test_in_qemu(variant, qemu):
    image = built_variant(variant)
    with tempfile.TemporaryDirectory(prefix="quorvel-variant-") as tmp:
        patched = patched_image(image, FRAME, tmp)
        with Qemu(patched, debugcon_log=os.path.join(tmp, "debugcon")) as vm:
            wait_frame(vm, RUN_TIMEOUT_S)
            check_run("%s in QEMU" % variant, vm.serial(), bytes(vm.screen()),
                      bytes(vm.backdrop()))
