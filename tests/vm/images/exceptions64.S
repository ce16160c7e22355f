/* Exceptions handled and resumed in long mode: a fault without an error
 * code (#DE, also in a hot loop), a trap (int3 returns past itself), #UD,
 * #GP with a selector's error code, software interrupts through trap and
 * interrupt gates (IF at the handler's entry tells them apart) and one
 * through a gate that is not present (#NP with the IDT bit). */
#define LONG_MODE
#include "pvh_image.h"
#include "idt_image.h"
    MASK_PIC
    GATE 0, de, INT_GATE
    GATE 3, bp, TRAP_GATE
    GATE 6, ud, INT_GATE
    GATE 11, np, INT_GATE
    GATE 13, gp, INT_GATE
    GATE 0x80, soft_trap, TRAP_GATE
    GATE 0x81, soft_int, INT_GATE
    GATE 0x82, unreached, INT_GATE & 0x7F /* not present */
    call load_idt
    sti

    SAY "divide\n"
    RESUME_AT 1f
    .globl fault_here
    DIVIDE_BY_ZERO fault_here
1:  SAY "int3\n"
    int3
    SAY "ud2\n"
    RESUME_AT 1f
    ud2
1:  SAY "bad selector\n"
    RESUME_AT 1f
    movw $0x18, %ax
    movw %ax, %ds
1:  SAY "int 0x80\n"
    int $0x80
    SAY "int 0x81\n"
    int $0x81
    SAY "int 0x82\n"
    RESUME_AT 1f
    int $0x82
1:  SAY "hot divide\n"
    /* A loop whose block faults in its middle every pass, counted. */
    GATE 0, de_counted, INT_GATE
    mov $40, %ebx
2:  RESUME_AT 1f
    mov %ebx, %eax
    add $3, %eax
    xor %edx, %edx
    xor %ecx, %ecx
    div %ecx
1:  dec %ebx
    jnz 2b
    mov faults, %rax
    call put_hex
    call put_newline
    FINISH

    HANDLER de, "DE", 5, 0
    HANDLER bp, "BP", 5, 0
    HANDLER ud, "UD", 5, 0
    HANDLER np, "NP", 6, 1
    HANDLER gp, "GP", 6, 1
    HANDLER soft_trap, "INT80", 5, 0
    HANDLER soft_int, "INT81", 5, 0

/* #DE in the hot loop: counts it and returns past the div. */
de_counted:
    push %rax
    incq faults
    mov resume, %rax
    mov %rax, 8(%rsp)
    pop %rax
    iretq

    .data
faults:
    .quad 0
