/*
 * The machine's memory map, for the assembly, the linker script (through the
 * absolute symbols of boot/layout.S) and C++. Physical = virtual: the entry
 * maps the low 1 GiB one to one with 2 MiB pages.
 *
 *   MEM_PAGE_TABLES    PML4, PDPT, PD: three 4 KiB tables, handed over zeroed
 *                      by the loader
 *   MEM_IMAGE_BASE     the PVH note, where loaders look for it
 *   MEM_KERNEL_ENTRY   .text, pvh_start its first byte; .rodata
 *                      .data, .bss from the next page, up to kernel_end
 *         ...          the stack, growing down towards kernel_end (no guard
 *                      page)
 *   MEM_STACK_TOP      the first byte above the stack
 *   MEM_FRAMEBUFFER    the visible surface, MEM_SURFACE_BYTES, scanned out by
 *                      the virtual machine's display
 *   MEM_BACKDROP       the backdrop surface, MEM_SURFACE_BYTES, plain RAM
 *   MEM_IDENTITY_END   the end of the identity map
 *
 * Plain numbers without suffixes, so that the assembler reads them too.
 */
#pragma once

#define MEM_PAGE_TABLES 0x10000
#define MEM_PAGE_TABLE_BYTES 0x1000
#define MEM_PML4 MEM_PAGE_TABLES
#define MEM_PDPT (MEM_PAGE_TABLES + MEM_PAGE_TABLE_BYTES)
#define MEM_PD (MEM_PAGE_TABLES + 2 * MEM_PAGE_TABLE_BYTES)
#define MEM_PAGE_TABLES_END (MEM_PAGE_TABLES + 3 * MEM_PAGE_TABLE_BYTES)

#define MEM_IMAGE_BASE 0x100000
#define MEM_KERNEL_ENTRY 0x101000
#define MEM_STACK_TOP 0x300000

#define MEM_SCREEN_WIDTH 640
#define MEM_SCREEN_HEIGHT 400
#define MEM_PIXEL_BYTES 4
#define MEM_SCREEN_STRIDE (MEM_SCREEN_WIDTH * MEM_PIXEL_BYTES)
#define MEM_SURFACE_BYTES (MEM_SCREEN_STRIDE * MEM_SCREEN_HEIGHT)
#define MEM_FRAMEBUFFER 0x4000000
#define MEM_BACKDROP 0x5000000

#define MEM_IDENTITY_END 0x40000000
