"""Where QEMU 7.2 departs from the processor on the images that take their
own exceptions (tests/vm/images/NAME.S with NAME.serial): in long mode an
error code that names an IDT gate is vector * 16 + 2 with EXT clear in QEMU,
where the processor gives the gate's index, vector * 8, with the IDT bit,
and EXT for an exception or an interrupt. The machine does as the processor
does; the comparisons with QEMU put QEMU's values right with these."""

IDT_BIT, EXT_BIT = 2, 1

# Each image's error codes that name an IDT gate in long mode: (vector, EXT).
GATE_ERRORS = {
    "exceptions64": [(0x82, 0)],  # int 0x82 through a gate not present
    "double_fault": [(6, EXT_BIT)],  # #UD through a gate not present
    "rings64": [(0x81, 0)],  # int 0x81 from ring 3 through a DPL 0 gate
}


def gate_errors(name):
    """[(QEMU's error code, the processor's)] of the image."""
    return [(vector * 16 + IDT_BIT, vector * 8 + IDT_BIT + ext)
            for vector, ext in GATE_ERRORS.get(name, [])]
