/* Sends the low byte of `cell` (4 bytes, which the runner's --set may
 * patch before boot) to COM1, then halts. `wide` is not a 32-bit cell. */
#include "pvh_image.h"
    movl cell, %eax
    movw $0x3F8, %dx
    outb %al, %dx
    hlt

    .data
    .globl cell, wide
    .type cell, @object
    .size cell, 4
cell:
    .long '0'
    .type wide, @object
    .size wide, 8
wide:
    .quad 0
