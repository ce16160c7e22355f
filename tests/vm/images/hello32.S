/* An ELF32 i386 image, as many small kernels are: the PVH note and a 32-bit
 * entry that sends one line to COM1 and halts. The runner's and the page's
 * tests boot it. */
#include "pvh_image.h"
    movl $hello, %esi
    movw $0x3F8, %dx
1:  movb (%esi), %al
    testb %al, %al
    jz 2f
    outb %al, %dx
    incl %esi
    jmp 1b
2:  cli
    hlt

    .data
/* The line's first four bytes are a 32-bit cell of the symbol table, for
 * the runner's --set on an ELF32 file. */
    .globl hello
    .type hello, @object
    .size hello, 4
hello:
    .asciz "hello from a 32-bit PVH image\r\n"
