/* Exceptions and interrupts in 32-bit protected mode, paging off: #DE,
 * int3, #GP with a selector's error code and int 0x80 at ring 0 (frames of
 * EIP, CS, EFLAGS), then ring 3 through iret: int 0x80 through a DPL 3
 * trap gate switches to the TSS's SS0:ESP0 and pushes SS:ESP too; int 0x81
 * through a DPL 0 gate, cli and hlt are #GP there; int 0x82 ends. */
#include "pvh_image.h"
#include "idt_image.h"
    .set KERNEL_DS, 0x10
    .set USER_CS, 0x1B
    .set USER_DS, 0x23
    .set TSS_SEL, 0x28
    MASK_PIC
    TSS_BASE gdt_tss, tss
    lgdt gdt_pointer
    mov $TSS_SEL, %ax
    ltr %ax

    GATE 0, de, INT_GATE
    GATE 3, bp, TRAP_GATE
    GATE 13, gp, INT_GATE
    GATE 0x80, soft, TRAP_GATE | USER_GATE
    GATE 0x81, unreached, INT_GATE
    GATE 0x82, leave_user, INT_GATE | USER_GATE
    call load_idt
    sti

    SAY "divide\n"
    RESUME_AT 1f
    DIVIDE_BY_ZERO 2
1:  SAY "int3\n"
    int3
    SAY "bad selector\n"
    RESUME_AT 1f
    movw $0x30, %ax
    movw %ax, %ds
1:  SAY "int 0x80\n"
    int $0x80
    SAY "ring 3\n"
    GATE 13, gp_user, INT_GATE
    GATE 0x80, soft_user, TRAP_GATE | USER_GATE
    push $USER_DS
    push $user_stack_top
    pushf
    push $USER_CS
    push $user
    iret

/* Ring 3: no port I/O here, the handlers print. */
user:
    mov $USER_DS, %ax
    mov %ax, %ds
    mov %ax, %es
    int $0x80
    movl $1f, resume
    int $0x81
1:  movl $1f, resume
    cli
1:  movl $1f, resume
    hlt
1:  int $0x82

leave_user:
    mov $KERNEL_DS, %ax
    mov %ax, %ds
    mov %ax, %es
    SAY "back in ring 0"
    mov %esp, %esi
    mov $5, %ecx
    call put_words
    FINISH

    HANDLER de, "DE", 3, 0
    HANDLER bp, "BP", 3, 0
    HANDLER gp, "GP", 4, 1
    HANDLER gp_user, "GP3", 6, 1
    HANDLER soft, "INT80", 3, 0
    HANDLER soft_user, "INT80 from ring 3", 5, 0

    .data
    .p2align 3
gdt:
    .quad 0
    .quad 0x00CF9B000000FFFF /* 0x08 code, DPL 0 */
    .quad 0x00CF93000000FFFF /* 0x10 data, DPL 0 */
    .quad 0x00CFFB000000FFFF /* 0x18 code, DPL 3 */
    .quad 0x00CFF3000000FFFF /* 0x20 data, DPL 3 */
    GDT_TSS_AND_POINTER
    TSS_AND_STACKS
