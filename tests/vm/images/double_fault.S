/* The double-fault rules, with #DF on a stack of its own (IST1 of a 64-bit
 * TSS): #UD whose gate is not present gives #NP, delivered on its own (a
 * benign exception first); #DE whose gate is not present gives #NP while
 * delivering a contributory one, so #DF, whose handler returns; a #PF whose
 * frame cannot be pushed (RSP in an absent page) faults again, #PF during
 * #PF, so #DF, on its IST stack. */
#define LONG_MODE
#include "pvh_image.h"
#include "idt_image.h"
    TSS_BASE gdt_tss, tss
    lgdt gdt_pointer
    mov $0x18, %ax
    ltr %ax
    str %ax
    SAY "tr"
    movzwl %ax, %eax
    call put_hex
    call put_newline

    GATE 8, df, INT_GATE | 0x100
    GATE 11, np, INT_GATE
    GATE 6, ud_absent, INT_GATE & 0x7F
    GATE 0, de_absent, INT_GATE & 0x7F
    GATE 14, pf_unused, INT_GATE
    call load_idt

    SAY "ud2, its gate absent\n"
    RESUME_AT 1f
    ud2
1:  SAY "divide, its gate absent\n"
    RESUME_AT 1f
    xor %ecx, %ecx
    div %ecx
1:  SAY "page fault, no stack\n"
    GATE 8, df_last, INT_GATE | 0x100
    mov $0x40001000, %rsp
    .globl fault_here
fault_here:
    mov 0x40000000, %rax
    SAY "not reached\n"
    FINISH

    HANDLER np, "NP", 6, 1
    HANDLER df, "DF", 6, 1
ud_absent:
de_absent:
pf_unused:
    SAY "not reached\n"
    FINISH
df_last:
    SAY "DF cr2"
    mov %cr2, %rax
    call put_hex
    SAY " rsp"
    mov %rsp, %rax
    call put_hex
    mov %rsp, %rsi
    mov $6, %ecx
    call put_words
    FINISH

    .data
    .p2align 3
gdt:
    .quad 0
    .quad 0x00AF9B000000FFFF
    .quad 0x00CF93000000FFFF
gdt_tss:
    .quad 0x0000890000000067
    .quad 0
gdt_end:
gdt_pointer:
    .word gdt_end - gdt - 1
    .quad gdt
    .p2align 4
tss:
    .long 0
    .quad 0, 0, 0 /* RSP0..2 */
    .quad 0
    .quad df_stack_top /* IST1 */
    .fill 6, 8, 0
    .fill 12, 1, 0
    .p2align 4
df_stack:
    .fill 1024, 1, 0
    .set df_stack_top, df_stack + 1024 - 8 /* not 16-aligned: the frame aligns it */
