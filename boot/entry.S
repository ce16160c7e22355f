/*
 * pvh_start: the only 32-bit code of the kernel.
 *
 * The PVH loader's contract on entry:
 *   - 32-bit protected mode: CR0 has PE set and every other writable bit
 *     clear (paging off), CR4 is clear;
 *   - EFLAGS: IF, TF and VM clear;
 *   - CS: flat 32-bit read/execute segment; DS, ES: flat 32-bit read/write
 *     segments; the selector values are unspecified, and so are SS, FS, GS;
 *   - EBX: physical address of the hvm_start_info structure;
 *   - every other register unspecified: no usable stack, ESP is undefined.
 * The kernel never reads start-info; EBX is only handed on to kernel_main.
 * Nothing here may touch the stack (SS and ESP are not ours) before RSP is
 * set in 64-bit mode.
 */
#include "boot/memlayout.h"

#define PTE_PRESENT_RW  0x003   /* present | writable */
#define PDE_2M_PAGE     0x083   /* present | writable | page size (2 MiB) */
#define PD_ENTRIES      512     /* 512 x 2 MiB: the identity map up to MEM_IDENTITY_END */
#define PAGE_2M_SHIFT   21
#define CR4_PAE         (1 << 5)    /* physical address extension */
#define MSR_EFER        0xC0000080  /* extended feature enable register */
#define EFER_LME        (1 << 8)    /* long mode enable */
#define CR0_PE          (1 << 0)    /* protection enable */
#define CR0_PG          (1 << 31)   /* paging */
#define KERNEL_CS       0x08        /* GDT entry 1: 64-bit code */
#define KERNEL_DS       0x10        /* GDT entry 2: data */

/*
 * A segment descriptor from its named fields: the access byte (bits 40..47)
 * and the flags nibble (bits 52..55). Base and limit stay zero: 64-bit mode
 * ignores them for code and data.
 */
#define SEG_PRESENT     0x80    /* access: P */
#define SEG_CODE_DATA   0x10    /* access: S, a code or data segment */
#define SEG_EXECUTE     0x08    /* access: code */
#define SEG_READ_WRITE  0x02    /* access: readable code, writable data */
#define SEG_LONG        0x2     /* flags: L, 64-bit code */
#define SEGMENT(access, flags) (((access) << 40) | ((flags) << 52))

#if PD_ENTRIES << PAGE_2M_SHIFT != MEM_IDENTITY_END
#error "the page directory must map exactly the identity map"
#endif

    .section .text.entry, "ax"
    .code32
    .globl pvh_start
    .type pvh_start, @function
pvh_start:
    cli                         /* no IDT will ever exist: keep IF clear for good */
    cld                         /* the C++ ABI expects DF = 0 */

    lgdt gdt_descriptor         /* the loader's flat segments stay loaded until 64-bit mode */

    movl $(MEM_PDPT | PTE_PRESENT_RW), MEM_PML4     /* PML4[0] -> PDPT */
    movl $0, MEM_PML4 + 4
    movl $(MEM_PD | PTE_PRESENT_RW), MEM_PDPT       /* PDPT[0] -> PD */
    movl $0, MEM_PDPT + 4

    xorl %ecx, %ecx             /* PD[i] = i * 2 MiB | page flags, ascending */
1:  movl %ecx, %eax
    shll $PAGE_2M_SHIFT, %eax
    orl $PDE_2M_PAGE, %eax
    movl %eax, MEM_PD(, %ecx, 8)
    movl $0, MEM_PD + 4(, %ecx, 8)
    incl %ecx
    cmpl $PD_ENTRIES, %ecx
    jb 1b

    movl $MEM_PML4, %eax       /* top of the paging hierarchy; paging still off */
    movl %eax, %cr3

    movl %cr4, %eax             /* PAE: required before long mode is activated */
    orl $CR4_PAE, %eax
    movl %eax, %cr4

    movl $MSR_EFER, %ecx        /* LME: long mode becomes active once paging is on */
    rdmsr                       /* EDX:EAX; EBX (start-info) is untouched */
    orl $EFER_LME, %eax
    wrmsr

    movl %cr0, %eax             /* paging on: IA-32e compatibility mode from here */
    orl $(CR0_PG | CR0_PE), %eax
    movl %eax, %cr0

    ljmp $KERNEL_CS, $long_mode /* reload CS with the L=1 descriptor: 64-bit mode */

    .code64
long_mode:
    movw $KERNEL_DS, %ax        /* data segments; their base and limit are ignored in 64-bit mode */
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movw %ax, %fs
    movw %ax, %gs

    movq $MEM_STACK_TOP, %rsp   /* 16-byte aligned before the call, as the ABI wants */
    movl %ebx, %edi             /* first argument: start-info, zero-extended by the 32-bit move */
    call kernel_main

2:  hlt                         /* kernel_main must not return; if it does, stay halted */
    jmp 2b
    .size pvh_start, . - pvh_start

    .section .rodata
    .p2align 3
    .globl gdt
gdt:
    .quad 0                     /* 0x00: null */
    .quad SEGMENT(SEG_PRESENT | SEG_CODE_DATA | SEG_EXECUTE | SEG_READ_WRITE, SEG_LONG) /* 0x08, DPL 0 */
    .quad SEGMENT(SEG_PRESENT | SEG_CODE_DATA | SEG_READ_WRITE, 0)                    /* 0x10, DPL 0 */
gdt_end:
    .globl gdt_descriptor
gdt_descriptor:
    .word gdt_end - gdt - 1     /* limit: the table's last byte */
    .quad gdt                   /* 32-bit lgdt reads the low half only */

    .section .note.GNU-stack, "", @progbits
