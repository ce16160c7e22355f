/* Long mode's change of privilege: iretq to ring 3 (the data selectors the
 * outer level may not use come back null), int 0x80 through a DPL 3 trap
 * gate to the TSS's RSP0 with the null SS at ring 0 and the user's SS:RSP
 * in the frame, back by iretq; in ring 3 int 0x81 through a DPL 0 gate and
 * cli are #GP, a store into a supervisor page is #PF with U; int 0x82
 * ends. */
#define LONG_MODE
#include "pvh_image.h"
#include "idt_image.h"
    .set USER_DS, 0x1B
    .set USER_CS, 0x23
    .set TSS_SEL, 0x28
    .set PD_KERNEL, 0x13000
    .set KERNEL_PAGE, 0x40000000
    /* The first 2 MiB for ring 3 too; 1 GiB up one for ring 0 alone. */
    orl $4, 0x10000
    orl $4, 0x11000
    orl $4, 0x12000
    movl $(PD_KERNEL | 3), 0x11008
    movl $0x200083, PD_KERNEL
    mov %cr3, %rax
    mov %rax, %cr3
    MASK_PIC
    TSS_BASE gdt_tss, tss
    lgdt gdt_pointer
    mov $TSS_SEL, %ax
    ltr %ax
    GATE 13, gp, INT_GATE
    GATE 14, pf, INT_GATE
    GATE 0x80, soft_user, TRAP_GATE | USER_GATE
    GATE 0x81, unreached, INT_GATE
    GATE 0x82, leave_user, INT_GATE | USER_GATE
    call load_idt
    sti

    SAY "ring 3\n"
    push $USER_DS
    push $user_stack_top
    pushfq
    push $USER_CS
    push $user
    iretq

/* Ring 3: no port I/O here, the handlers print. */
user:
    int $0x80
    movl $1f, resume
    int $0x81
1:  movl $1f, resume
    cli
1:  movl $1f, resume
    movl $1, KERNEL_PAGE
1:  int $0x82

leave_user:
    SAY "back in ring 0"
    mov %rsp, %rsi
    mov $5, %ecx
    call put_words
    SAY "selectors"
    mov %ds, %ax
    call put_hex
    mov %ss, %ax
    call put_hex
    call put_newline
    FINISH

    HANDLER gp, "GP", 6, 1
    HANDLER pf, "PF", 6, 1
    HANDLER soft_user, "INT80", 5, 0

    .data
    .p2align 3
gdt:
    .quad 0
    .quad 0x00AF9B000000FFFF /* 0x08 code, DPL 0 */
    .quad 0x00CF93000000FFFF /* 0x10 data, DPL 0 */
    .quad 0x00CFF3000000FFFF /* 0x18 data, DPL 3 */
    .quad 0x00AFFB000000FFFF /* 0x20 code, DPL 3 */
    GDT_TSS_AND_POINTER
    TSS_AND_STACKS
