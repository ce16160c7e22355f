/* One hot loop of loads, stores and stack operations run under different
 * segments: DS based at 0, then at 0x1000, then a 16-bit stack (SS's B bit
 * clear: SP, not ESP), then flat again. Code compiled under one of them
 * must not run as if it still held (the JIT takes bases and the stack
 * mask as constants of its code and checks them on entry). */
#include "pvh_image.h"
    lgdt gdt_pointer
    movl $0x200000, %ebx
    movw $0x10, %ax
    movw %ax, %ds
    call hot
    movw $0x18, %ax                 /* DS based at 0x1000 */
    movw %ax, %ds
    call hot
    movw $0x10, %ax
    movw %ax, %ds
    movl $0xf000, %esp
    movw $0x20, %ax                 /* a 16-bit stack */
    movw %ax, %ss
    call hot
    movw $0x10, %ax
    movw %ax, %ss
    movl $0x80000, %esp
    call hot
    hlt

hot:
    movl $300, %edx
1:  movl (%ebx), %eax
    addl %edx, %eax
    movl %eax, 4(%ebx)
    pushl %eax
    popl %esi
    addl %esi, (%ebx)
    decl %edx
    jnz 1b
    ret

    .p2align 3
gdt:
    .quad 0
    .quad 0x00CF9B000000FFFF        /* 0x08: flat 32-bit code */
    .quad 0x00CF93000000FFFF        /* 0x10: flat data */
    .quad 0x00CF93001000FFFF        /* 0x18: data based at 0x1000 */
    .quad 0x008F93000000FFFF        /* 0x20: data with B clear */
gdt_pointer:
    .word 5 * 8 - 1
    .long gdt
