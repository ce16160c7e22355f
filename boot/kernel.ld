/*
 * Link layout of the kernel image: physical = virtual, loaded by a PVH loader.
 * The addresses are the layout_* symbols of boot/layout.S (boot/memlayout.h).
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
    . = layout_image_base;
    .note.Xen : ALIGN(4) { KEEP(*(.note.Xen)) } :note

    . = layout_kernel_entry;
    .text : {
        KEEP(*(.text.entry))    /* pvh_start is the first byte of .text */
        *(.text .text.*)
    } :text
    .rodata : ALIGN(8) { *(.rodata .rodata.*) } :text

    . = ALIGN(0x1000);
    .data : { *(.data .data.*) } :data
    .bss : ALIGN(8) { *(.bss .bss.*) *(COMMON) } :data
    kernel_end = .;

    /* A bad layout fails the link instead of the boot. */
    ASSERT(ADDR(.note.Xen) == layout_image_base, "the PVH note is not at the image base")
    ASSERT(ADDR(.text) == layout_kernel_entry && pvh_start == layout_kernel_entry,
           "pvh_start is not the first byte of .text at the entry")
    ASSERT(layout_page_tables_end <= layout_image_base, "the page tables overlap the image")
    ASSERT(kernel_end <= layout_stack_top, "the image ends above the stack top")
    ASSERT(layout_stack_top <= layout_framebuffer_base, "the stack reaches into the surfaces")
    ASSERT(layout_framebuffer_base + layout_surface_bytes <= layout_backdrop_base,
           "the visible surface overlaps the backdrop")
    ASSERT(layout_backdrop_base + layout_surface_bytes <= layout_identity_end,
           "the backdrop lies beyond the identity map")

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
