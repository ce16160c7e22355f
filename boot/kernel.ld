/*
 * Link layout of the kernel image: physical = virtual, loaded by a PVH loader.
 * Explicit program headers, so that the linker makes no segment of its own:
 *   note  the PVH note alone, alignment 4, outside every LOAD
 *   text  .text and .rodata, read + execute
 *   data  .data and .bss, read + write (memory size > file size)
 */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(pvh_start)

PHDRS
{
    note PT_NOTE FLAGS(4);
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS
{
    . = 0x100000;
    .note.Xen : ALIGN(4) { KEEP(*(.note.Xen)) } :note

    . = 0x101000;
    .text : {
        KEEP(*(.text.entry))    /* pvh_start is the first byte of .text */
        *(.text .text.*)
    } :text
    .rodata : ALIGN(8) { *(.rodata .rodata.*) } :text

    . = ALIGN(0x1000);
    .data : { *(.data .data.*) } :data
    .bss : ALIGN(8) { *(.bss .bss.*) *(COMMON) } :data
    kernel_end = .;

    /*
     * Toolchain notes are dropped by name, never as *(.note*): the PVH note
     * above must stay, and a stray note merged into its PT_NOTE breaks the
     * loader's walk of it.
     */
    /DISCARD/ : {
        *(.note.gnu.property) *(.note.gnu.build-id) *(.note.GNU-stack)
        *(.eh_frame) *(.eh_frame_hdr) *(.comment)
    }
}
