/* An IDT of no gates: int3's #GP (the IDT bit, software) is delivered as an
 * exception, which faults again (#GP with EXT): a double fault, whose own
 * delivery is the triple fault. */
#define LONG_MODE
#include "pvh_image.h"
#include "idt_image.h"
    SAY "before\n"
    lidt empty_idt
    .globl fault_here
fault_here:
    int3
    SAY "after\n"
    FINISH

    .data
empty_idt:
    .word 0
    .quad 0
