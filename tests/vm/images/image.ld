/* The small test images: the PVH note alone in a PT_NOTE, then code and
 * data segments from 1 MiB, identity-linked. */
ENTRY(pvh_start)

PHDRS {
    note PT_NOTE FLAGS(4);
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS {
    .note.Xen : ALIGN(4) { KEEP(*(.note.Xen)) } :note
    . = 0x100000;
    .text : { *(.text) } :text
    . = ALIGN(0x1000);
    .data : { *(.data) *(.bss) } :data
    /DISCARD/ : { *(.note.gnu.property) *(.note.GNU-stack) *(.comment) }
}
