/* Segment and mode switches, stepped beside QEMU: a GDT of its own loaded
 * in protected mode, every data selector reloaded, a load through a data
 * segment with a base, long mode entered, data selectors reloaded in 64-bit
 * code, a far return into compatibility mode and a far jump back, FS and GS
 * bases by wrmsr and by selector loads, push and pop of selectors, sgdt.
 * Each value read lands in a register the comparison sees. */
#include "pvh_image.h"
    .set CODE64, 0x08
    .set DATA, 0x10
    .set CODE32, 0x18
    .set BASED, 0x20                  /* data, base 0x1000 */
    .set FLAT16, 0x28                 /* data, 16-bit (B clear) */
    .set PML4, 0x10000

    .code32
    lgdt gdt_pointer
    ljmp $CODE32, $1f
1:  mov $DATA, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %ss
    mov %ax, %fs
    mov %ax, %gs
    movl $0x12345678, 0x2010
    movl $0x9abcdef0, 0x2014
    mov $BASED, %cx
    mov %cx, %es
    mov %es:0x1010, %ebx              /* 0x12345678 through the base */
    mov %es, %edx
    push %es
    pop %fs
    mov %fs:0x1014, %esi
    mov $FLAT16, %ax
    mov %ax, %gs
    mov %gs:0x2010, %edi
    mov %fs, %ebp
    /* sgdt over bytes it must not go past: 6 of them here. */
    movl $-1, 0x3000
    movl $-1, 0x3004
    movl $-1, 0x3008
    sgdt 0x3000
    mov 0x3000, %eax
    mov 0x3004, %ecx

    /* Long mode: the first 2 MiB by one 2 MiB page. */
    movl $0x11003, PML4
    movl $0x12003, 0x11000
    movl $0x00083, 0x12000
    mov $PML4, %eax
    mov %eax, %cr3
    mov $0x20, %eax
    mov %eax, %cr4
    mov $0xC0000080, %ecx
    rdmsr
    or $0x100, %eax
    wrmsr
    mov %cr0, %eax
    or $0x80000000, %eax
    mov %eax, %cr0                    /* LMA, still 32-bit code */
    mov %cr0, %edx
    rdmsr
    ljmp $CODE64, $long64

    .code64
long64:
    mov $DATA, %eax
    mov %eax, %ds
    mov %eax, %ss
    mov $BASED, %ecx
    mov %ecx, %es                     /* (QEMU adds ES's base to an es:
                                       * operand in 64-bit code; not read) */
    mov %ecx, %fs                     /* FS's base from the descriptor */
    mov %fs:0x1010, %rsi
    push %fs
    pop %rdi
    push %gs
    pop %gs
    mov $0xC0000100, %ecx             /* FS_BASE */
    mov $0x2000, %eax
    xor %edx, %edx
    wrmsr
    mov %fs:0x10, %rbp
    mov $0xC0000101, %ecx             /* GS_BASE */
    mov $0x1ff0, %eax
    wrmsr
    mov %gs:0x24, %r8d
    rdmsr
    mov %rax, %r9
    movq $-1, 0x3000                  /* 10 bytes in 64-bit code */
    movq $-1, 0x3008
    sgdt 0x3000
    mov 0x3002, %r10
    mov 0x3008, %r11
    /* Into compatibility mode and back. QEMU's stub reports no r8..r15
     * in 32-bit code: they are cleared first. */
    mov %rsp, 0x3100
    xor %r8d, %r8d
    xor %r9d, %r9d
    xor %r10d, %r10d
    xor %r11d, %r11d
    pushq $CODE32
    pushq $compat
    lretq
    .code32
compat:
    mov %cs, %eax
    mov $DATA, %ecx
    mov %ecx, %es
    mov %es:0x2010, %ebx
    mov %ss, %edx
    ljmp $CODE64, $back64
    .code64
back64:
    mov %cs, %eax
    mov 0x3100, %rsp
    pushq $CODE64
    lea 1f(%rip), %rax
    push %rax
    lretq
1:  mov %cs, %ecx
    xor %eax, %eax
    mov %eax, %ds                     /* a null selector in 64-bit code */
    mov %ds, %edx
    cli
    .globl system_done
system_done:
    hlt

    .p2align 3
gdt:
    .quad 0
    .quad 0x00AF9B000000FFFF          /* 0x08: 64-bit code */
    .quad 0x00CF93000000FFFF          /* 0x10: flat data */
    .quad 0x00CF9B000000FFFF          /* 0x18: 32-bit code */
    .quad 0x00CF93001000FFFF          /* 0x20: data based at 0x1000 */
    .quad 0x008F93000000FFFF          /* 0x28: data, B clear */
gdt_end:
gdt_pointer:
    .word gdt_end - gdt - 1
    .long gdt
