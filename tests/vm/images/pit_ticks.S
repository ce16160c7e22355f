/* The 8254's channel 0 through the 8259 on IRQ 0 (vector 0x20): three
 * ticks of a 1 ms rate generator (mode 2), then one of a one-shot count
 * (mode 0), each waited for with hlt and counted by its handler, which
 * prints it: the transcript does not depend on how fast anything runs. */
#define LONG_MODE
#include "pvh_image.h"
#include "idt_image.h"
    .set PERIOD, 1193 /* PIT ticks: 1 ms */

/* Counter 0 in the mode of control word \control, counting PERIOD. */
.macro PIT0 control
    movb $\control, %al
    outb %al, $0x43
    movb $(PERIOD & 0xFF), %al
    outb %al, $0x40
    movb $(PERIOD >> 8), %al
    outb %al, $0x40
.endm

    PIC_INIT 0xFE
    GATE 0x20, timer, INT_GATE
    call load_idt
    PIT0 0x34 /* channel 0, LSB then MSB, mode 2 */
    sti
1:  WAIT_FOR_INTERRUPT
    cmpq $3, ticks
    jb 1b
    cli
    SAY "one-shot\n"
    PIT0 0x30 /* channel 0, LSB then MSB, mode 0 */
    sti
1:  WAIT_FOR_INTERRUPT
    cmpq $4, ticks
    jb 1b
    FINISH

timer:
    push %rax
    incq ticks
    SAY "tick"
    mov ticks, %rax
    call put_hex
    call put_newline
    EOI
    pop %rax
    iretq

    .data
ticks:
    .quad 0
