/*
 * pvh_start: the only 32-bit code of the kernel.
 *
 * The PVH loader's register contract on entry:
 *   - 32-bit protected mode, paging off, interrupts in any state;
 *   - CS: flat 32-bit code segment, DS/ES/SS: flat 32-bit data segments;
 *   - EBX: physical address of the hvm_start_info structure;
 *   - no usable stack: ESP is undefined.
 * The kernel never reads start-info; EBX is only handed on to kernel_main.
 * Nothing here may touch the stack before RSP is set in 64-bit mode.
 */
#define PML4_ADDR    0x10000    /* three zeroed 4 KiB tables handed over below the image */
#define PDPT_ADDR    0x11000
#define PD_ADDR      0x12000
#define PTE_PRESENT_RW  0x003   /* present | writable */
#define PDE_2M_PAGE     0x083   /* present | writable | page size (2 MiB) */
#define PD_ENTRIES   512        /* 512 x 2 MiB = the low 1 GiB */
#define CR4_PAE      0x20       /* CR4 bit 5: physical address extension */
#define MSR_EFER     0xC0000080 /* extended feature enable register */
#define EFER_LME     0x100      /* EFER bit 8: long mode enable */
#define CR0_PG_PE    0x80000001 /* CR0 bit 31 paging, bit 0 protection */
#define KERNEL_CS    0x08       /* GDT entry 1: 64-bit code */
#define KERNEL_DS    0x10       /* GDT entry 2: data */
#define STACK_TOP    0x300000   /* the only stack, growing down, no guard page */

    .section .text.entry, "ax"
    .code32
    .globl pvh_start
    .type pvh_start, @function
pvh_start:
    cli                         /* no IDT will ever exist: keep IF clear for good */
    cld                         /* the C++ ABI expects DF = 0 */

    lgdt gdt_descriptor         /* the loader's flat segments stay loaded until 64-bit mode */

    movl $(PDPT_ADDR | PTE_PRESENT_RW), PML4_ADDR   /* PML4[0] -> PDPT */
    movl $0, PML4_ADDR + 4
    movl $(PD_ADDR | PTE_PRESENT_RW), PDPT_ADDR     /* PDPT[0] -> PD */
    movl $0, PDPT_ADDR + 4

    xorl %ecx, %ecx             /* PD[i] = i * 2 MiB | page flags, ascending */
1:  movl %ecx, %eax
    shll $21, %eax
    orl $PDE_2M_PAGE, %eax
    movl %eax, PD_ADDR(, %ecx, 8)
    movl $0, PD_ADDR + 4(, %ecx, 8)
    incl %ecx
    cmpl $PD_ENTRIES, %ecx
    jb 1b

    movl $PML4_ADDR, %eax       /* top of the paging hierarchy; paging still off */
    movl %eax, %cr3

    movl %cr4, %eax             /* PAE: required before long mode is activated */
    orl $CR4_PAE, %eax
    movl %eax, %cr4

    movl $MSR_EFER, %ecx        /* LME: long mode becomes active once paging is on */
    rdmsr                       /* EDX:EAX; EBX (start-info) is untouched */
    orl $EFER_LME, %eax
    wrmsr

    movl %cr0, %eax             /* paging on: IA-32e compatibility mode from here */
    orl $CR0_PG_PE, %eax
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

    movq $STACK_TOP, %rsp       /* 16-byte aligned: RSP = 0x2FFFF8 inside kernel_main */
    movl %ebx, %edi             /* first argument: start-info, zero-extended by the 32-bit move */
    call kernel_main

2:  hlt                         /* kernel_main must not return; if it does, stay halted */
    jmp 2b
    .size pvh_start, . - pvh_start

    .section .rodata
    .p2align 3
    .globl gdt
gdt:
    .quad 0x0000000000000000    /* 0x00: null */
    .quad 0x00209A0000000000    /* 0x08: code, present, DPL 0, execute/read, L = 1 */
    .quad 0x0000920000000000    /* 0x10: data, present, DPL 0, read/write */
gdt_end:
    .globl gdt_descriptor
gdt_descriptor:
    .word gdt_end - gdt - 1     /* limit 0x17 */
    .quad gdt                   /* 32-bit lgdt reads the low half only */

    .section .note.GNU-stack, "", @progbits
