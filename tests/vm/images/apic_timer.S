/* The local APIC's timer, one-shot then periodic (vector 0x40, divider 1),
 * its ISR bit while the handler runs and EOI; then the 8254 through the
 * I/O APIC (ISA IRQ 0 on pin 2, vector 0x50) with the 8259 masked. Each
 * interrupt is waited for with hlt and printed by its handler. */
#define LONG_MODE
#include "pvh_image.h"
#include "idt_image.h"
    .set PD_DEVICES, 0x13000
    .set LAPIC, 0xFEE00000
    .set IOAPIC, 0xFEC00000
    .set COUNT, 10000000 /* 10 ms at one count a nanosecond: far longer than a handler */
    /* The APICs' 2 MiB pages, uncached, under PDPT[3]. */
    movl $(PD_DEVICES | 3), 0x11018
    movl $(IOAPIC | 0x93), PD_DEVICES + 8 * (IOAPIC >> 21 & 511)
    movl $(LAPIC | 0x93), PD_DEVICES + 8 * (LAPIC >> 21 & 511)
    MASK_PIC
    mov $LAPIC, %ebx /* above 2 GiB: no 32-bit displacement reaches it */
    mov $IOAPIC, %ebp
    GATE 0x40, apic_timer, INT_GATE
    GATE 0x50, ioapic_timer, INT_GATE
    call load_idt
    movl $0x1FF, 0xF0(%rbx) /* SVR: enabled, spurious vector 0xFF */
    SAY "version"
    movl 0x30(%rbx), %eax
    call put_hex
    call put_newline
    movl $0xB, 0x3E0(%rbx) /* divide by 1 */
    movl $0x40, 0x320(%rbx) /* one-shot */
    movl $COUNT, 0x380(%rbx)
    sti
1:  WAIT_FOR_INTERRUPT
    cmpq $1, ticks
    jb 1b
    SAY "periodic\n"
    movl $0x20040, 0x320(%rbx)
    movl $COUNT, 0x380(%rbx)
1:  WAIT_FOR_INTERRUPT
    cmpq $4, ticks
    jb 1b
    SAY "io apic"
    movl $1, (%rbp)
    movl 0x10(%rbp), %eax
    call put_hex
    call put_newline
    movl $0x14, (%rbp) /* pin 2's entry, low half: vector 0x50, edge, unmasked */
    movl $0x50, 0x10(%rbp)
    movb $0x34, %al /* the 8254: counter 0, mode 2, 1 ms */
    outb %al, $0x43
    movb $(1193 & 0xFF), %al
    outb %al, $0x40
    movb $(1193 >> 8), %al
    outb %al, $0x40
1:  WAIT_FOR_INTERRUPT
    cmpq $6, ticks
    jb 1b
    FINISH

.macro TIMER_HANDLER name, tag
\name:
    push %rax
    push %rbx
    mov $LAPIC, %ebx
    incq ticks
    SAY "\tag"
    mov ticks, %rax
    call put_hex
    SAY " isr"
    movl 0x120(%rbx), %eax /* ISR bits 0x40..0x5F */
    call put_hex
    call put_newline
    cmpq $4, ticks /* the last of the local timer's */
    jne 1f
    movl $0x10040, 0x320(%rbx) /* masked */
1:  movl $0, 0xB0(%rbx) /* EOI */
    pop %rbx
    pop %rax
    iretq
.endm
    TIMER_HANDLER apic_timer, "apic tick"
    TIMER_HANDLER ioapic_timer, "io apic tick"

    .data
ticks:
    .quad 0
