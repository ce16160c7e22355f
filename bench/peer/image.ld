/* The peer images: the PVH note in a PT_NOTE, then one segment from 1 MiB
 * holding the multiboot header (if any), code, data and bss, so that the
 * file's bytes from image_start to image_file_end are the memory's. Data
 * starts on a page of its own, as separate segments would put it: an engine
 * that tracks code by page must not see the work's stores as stores into
 * code. */
ENTRY(pvh_start)

PHDRS {
    note PT_NOTE FLAGS(4);
    image PT_LOAD FLAGS(7);
}

SECTIONS {
    .note.Xen : ALIGN(4) { KEEP(*(.note.Xen)) } :note
    . = 0x100000;
    image_start = .;
    .multiboot : { KEEP(*(.multiboot)) } :image
    .text : { *(.text .text.*) } :image
    .rodata : { *(.rodata .rodata.*) } :image
    . = ALIGN(0x1000);
    .data : { *(.data .data.*) } :image
    image_file_end = .;
    .bss : { *(.bss .bss.*) *(COMMON) } :image
    image_end = .;
    /DISCARD/ : { *(.note.gnu.property) *(.note.GNU-stack) *(.comment) *(.eh_frame) }
}
