/* What the images that take exceptions share, after pvh_image.h: COM1
 * output (put_string, put_hex, put_words, put_newline), set_gate, which
 * writes one IDT gate, and the handler stub HANDLER, which prints its tag
 * and the frame the processor pushed, then returns to `resume` (when the
 * case set it: a fault returns past its instruction) with iret. All of it
 * runs in long mode or, without LONG_MODE, in 32-bit protected mode, and
 * keeps every register but the flags.
 *
 * The images print the frames in hex: QEMU and the machine must give the
 * same bytes, so whatever the processor pushed or left in a register shows
 * up as a difference. */

    .set COM1, 0x3F8
    .set IDT_ENTRIES, 256
#ifdef LONG_MODE
    .set GATE_BYTES, 16
    .set WORD, 8
#define AX %rax
#define BX %rbx
#define CX %rcx
#define DX %rdx
#define SI %rsi
#define DI %rdi
#define SP %rsp
#define IRET iretq
#else
    .set GATE_BYTES, 8
    .set WORD, 4
#define AX %eax
#define BX %ebx
#define CX %ecx
#define DX %edx
#define SI %esi
#define DI %edi
#define SP %esp
#define IRET iret
#endif
    /* Gate attributes: present, DPL, type (interrupt 0xE, trap 0xF). */
    .set INT_GATE, 0x8E
    .set TRAP_GATE, 0x8F
    .set USER_GATE, 0x60
    .set SAVED, 5 * WORD /* what a handler pushes before reading its frame */

    jmp main

/* The byte in %al to COM1. */
put_char:
    push DX
    movw $COM1, %dx
    outb %al, %dx
    pop DX
    ret

/* The NUL-terminated string at SI. */
put_string:
    push AX
    push SI
1:  movb (SI), %al
    testb %al, %al
    jz 2f
    call put_char
    inc SI
    jmp 1b
2:  pop SI
    pop AX
    ret

put_newline:
    push AX
    movb $'\n', %al
    call put_char
    pop AX
    ret

/* AX in hex, all of its digits, after a space. */
put_hex:
    push AX
    push CX
    push DX
    mov AX, DX
    movb $' ', %al
    call put_char
    mov $(WORD * 2), CX
1:  rol $4, DX
    movb %dl, %al
    andb $15, %al
    addb $'0', %al
    cmpb $'9', %al
    jbe 2f
    addb $('a' - '9' - 1), %al
2:  call put_char
    loop 1b
    pop DX
    pop CX
    pop AX
    ret

/* CX words from SI, then a newline. */
put_words:
    push AX
    push CX
    push SI
1:  mov (SI), AX
    call put_hex
    add $WORD, SI
    loop 1b
    call put_newline
    pop SI
    pop CX
    pop AX
    ret

/* Gate DI of the IDT: handler SI, attributes in %dl, IST in %dh. */
set_gate:
    push AX
    push DI
#ifdef LONG_MODE
    shl $4, DI
#else
    shl $3, DI
#endif
    add $idt, DI
    mov SI, AX
    movw %ax, (DI)
    movw %cs, %ax
    movw %ax, 2(DI)
    movb %dh, 4(DI)
    movb %dl, 5(DI)
    mov SI, AX
    shr $16, AX
    movw %ax, 6(DI)
#ifdef LONG_MODE
    mov SI, AX
    shr $32, AX
    movl %eax, 8(DI)
    movl $0, 12(DI)
#endif
    pop DI
    pop AX
    ret

load_idt:
    lidt idt_pointer
    ret

/* Gate \vector to \handler with attributes \attr (and IST << 8). */
.macro GATE vector, handler, attr
    mov $\handler, SI
    mov $\vector, DI
    mov $(\attr), DX
    call set_gate
.endm

/* QEMU's firmware leaves the 8259 unmasked: masked, sti lets nothing in. */
.macro MASK_PIC
    movb $0xFF, %al
    outb %al, $0x21
    outb %al, $0xA1
.endm

/* A TSS's base into its GDT descriptor at \desc, split as a segment's. */
.macro TSS_BASE desc, tss
    mov $\tss, AX
    movw %ax, \desc + 2
    shr $16, AX
    movb %al, \desc + 4
    movb %ah, \desc + 7
.endm

/* The 8259 pair at vectors 0x20 and 0x28, the slave on IRQ 2, every
 * request masked but those in \master_mask's clear bits. */
.macro PIC_INIT master_mask
    movb $0x11, %al /* ICW1: edge, cascade, ICW4 to come */
    outb %al, $0x20
    outb %al, $0xA0
    movb $0x20, %al /* ICW2: the vectors */
    outb %al, $0x21
    movb $0x28, %al
    outb %al, $0xA1
    movb $0x04, %al /* ICW3: the slave on IRQ 2 */
    outb %al, $0x21
    movb $0x02, %al
    outb %al, $0xA1
    movb $0x01, %al /* ICW4: 8086 mode */
    outb %al, $0x21
    outb %al, $0xA1
    movb $\master_mask, %al
    outb %al, $0x21
    movb $0xFF, %al
    outb %al, $0xA1
.endm

/* The start-info page's address, which the loader left in EBX (and in a
 * page of its own choosing: QEMU's is elsewhere). */
.macro START_INFO_BASE reg
    mov %ebx, \reg
.endm

/* hlt with IF set: the next device interrupt wakes it. */
.macro WAIT_FOR_INTERRUPT
    hlt
.endm

.macro EOI
    push AX
    movb $0x20, %al
    outb %al, $0x20
    pop AX
.endm

/* 7 / 0: #DE at the div, which the label \at names. */
.macro DIVIDE_BY_ZERO at
    mov $7, %eax
    xor %edx, %edx
    xor %ecx, %ecx
\at:
    div %ecx
.endm

/* A handler: prints tag, its own RFLAGS at entry (IF shows the gate's
 * kind), then the frame's words (the error code first when the exception
 * has one), then returns to `resume` if it is set (clearing it), else
 * where the frame says. */
.macro HANDLER name, tag, words, error
\name:
    pushf
    push AX
    push CX
    push SI
    push DI
    mov $tag_\name, SI
    call put_string
    mov 4 * WORD(SP), AX
    call put_hex
    lea SAVED(SP), SI
    mov $\words, CX
    call put_words
    mov resume, AX
    test AX, AX
    jz 1f
    mov AX, SAVED + \error * WORD(SP)
    movl $0, resume
#ifdef LONG_MODE
    movl $0, resume + 4
#endif
1:  pop DI
    pop SI
    pop CX
    pop AX
    add $WORD, SP
    .if \error
    add $WORD, SP
    .endif
    IRET
    .data
tag_\name:
    .asciz "\tag"
    .text
.endm

/* The case's next fault returns to \label. */
.macro RESUME_AT label
    movl $\label, resume
.endm

/* Prints a string literal. */
.macro SAY text
    push SI
    mov $9f, SI
    call put_string
    pop SI
    .data
9:  .asciz "\text"
    .text
.endm

.macro FINISH
    SAY "done\n"
    cli
    hlt
.endm

/* The end of a GDT that starts at gdt: the descriptor of the TSS (16 bytes
 * in long mode; TSS_BASE fills in its base), gdt_end and gdt_pointer. */
.macro GDT_TSS_AND_POINTER
gdt_tss:
    .quad 0x0000890000000067
#ifdef LONG_MODE
    .quad 0
#endif
gdt_end:
gdt_pointer:
    .word gdt_end - gdt - 1
#ifdef LONG_MODE
    .quad gdt
#else
    .long gdt
#endif
.endm

/* A TSS whose ring 0 stack is kernel_stack_top (with SS0 = 0x10 outside
 * long mode), then that stack and user_stack_top's. */
.macro TSS_AND_STACKS
    .p2align 4
tss:
    .long 0
#ifdef LONG_MODE
    .quad kernel_stack_top /* RSP0 */
    .fill 104 - 12, 1, 0
#else
    .long kernel_stack_top /* ESP0 */
    .long 0x10             /* SS0 */
    .fill 104 - 12, 1, 0
#endif
    .p2align 4
kernel_stack:
    .fill 1024, 1, 0
kernel_stack_top:
user_stack:
    .fill 1024, 1, 0
user_stack_top:
.endm

    .data
    .p2align 4
idt:
    .fill IDT_ENTRIES * GATE_BYTES, 1, 0
idt_pointer:
    .word IDT_ENTRIES * GATE_BYTES - 1
#ifdef LONG_MODE
    .quad idt
#else
    .long idt
#endif
    .p2align 3
resume:
    .quad 0
    .text
/* A gate that must not be taken. */
unreached:
    SAY "not reached\n"
    FINISH

main:
