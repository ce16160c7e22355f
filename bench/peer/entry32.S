/* The 32-bit peer image's entry. One file boots under PVH (the note of the
 * test images' frame) and under multiboot (the header, with its own load
 * addresses so that no loader reads the ELF's headers): both enter in flat
 * 32-bit protected mode with interrupts off. */
#define MB_MAGIC 0x1BADB002
#define MB_FLAGS 0x00010000 /* the load addresses below are valid */

    .section .multiboot, "ax"
    .p2align 2
multiboot_header:
    .long MB_MAGIC, MB_FLAGS, -(MB_MAGIC + MB_FLAGS)
    .long multiboot_header, image_start, image_file_end, image_end, pvh_start

#include "pvh_image.h"
    call peer_main
1:  cli
    hlt
    jmp 1b
