/* The frame of a test image: the PVH note, then a 32-bit entry that either
 * runs the case's 32-bit body or first enters 64-bit long mode with the
 * first 2 MiB identity-mapped by one 2 MiB page (tables at 64 KiB, which the
 * loader hands over cleared). A case marks the instruction it expects to
 * stop at with the global label fault_here. */

    .section .note.Xen, "", @note
    .p2align 2
    .long 4, 4, 18
    .asciz "Xen"
    .long pvh_start

    .section .note.GNU-stack, "", @progbits

    .text
    .code32
    .globl pvh_start
pvh_start:
#ifdef LONG_MODE
    movl $0x11003, 0x10000          /* PML4[0] -> PDPT at 0x11000 */
    movl $0x12003, 0x11000          /* PDPT[0] -> PD at 0x12000 */
    movl $0x00083, 0x12000          /* PD[0]: 2 MiB at 0, present, writable */
    movl $0x10000, %eax
    movl %eax, %cr3
    movl $0x20, %eax                /* CR4.PAE */
    movl %eax, %cr4
    movl $0xC0000080, %ecx          /* EFER.LME */
    rdmsr
    orl $0x100, %eax
    wrmsr
    movl %cr0, %eax
    orl $0x80000000, %eax           /* CR0.PG */
    movl %eax, %cr0
    lgdt gdt64_pointer
    ljmp $0x08, $long_mode_start

    .p2align 3
gdt64:
    .quad 0
    .quad 0x00AF9B000000FFFF        /* 0x08: 64-bit code */
    .quad 0x00CF93000000FFFF        /* 0x10: flat data */
gdt64_pointer:
    .word 3 * 8 - 1
    .long gdt64

    .code64
long_mode_start:
    movq $0x80000, %rsp
#else
    movl $0x80000, %esp
#endif
