/*
 * The memory map as absolute symbols in the image: the linker script places
 * the sections and checks the layout by them, and the tools read addresses
 * and sizes from the image instead of restating them.
 */
#include "boot/memlayout.h"

#define EXPORT(name, value) .globl name; .set name, value

EXPORT(layout_page_tables, MEM_PAGE_TABLES)
EXPORT(layout_page_tables_end, MEM_PAGE_TABLES_END)
EXPORT(layout_image_base, MEM_IMAGE_BASE)
EXPORT(layout_kernel_entry, MEM_KERNEL_ENTRY)
EXPORT(layout_stack_top, MEM_STACK_TOP)
EXPORT(layout_framebuffer_base, MEM_FRAMEBUFFER)
EXPORT(layout_backdrop_base, MEM_BACKDROP)
EXPORT(layout_surface_bytes, MEM_SURFACE_BYTES)
EXPORT(layout_screen_width, MEM_SCREEN_WIDTH)
EXPORT(layout_screen_height, MEM_SCREEN_HEIGHT)
EXPORT(layout_screen_stride, MEM_SCREEN_STRIDE)
EXPORT(layout_identity_end, MEM_IDENTITY_END)

    .section .note.GNU-stack, "", @progbits
