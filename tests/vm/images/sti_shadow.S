/* A request already waiting when IF comes on: the 8254's one-shot count
 * has run out (polled in the 8259's IRR with interrupts off), so after sti
 * the interrupt comes once the next instruction is done, and after popf at
 * once. The handler prints the frame, whose RIP says where. */
#define LONG_MODE
#include "pvh_image.h"
#include "idt_image.h"
    PIC_INIT 0xFE
    GATE 0x20, timer, INT_GATE
    call load_idt
    SAY "after sti"
    mov $after_sti, %rax
    call put_hex
    call put_newline
    call expire
    sti
    mov $1, %eax
after_sti:
    cli
    SAY "after popf"
    mov $after_popf, %rax
    call put_hex
    call put_newline
    call expire
    pushf
    orl $0x200, (%rsp)
    popf
after_popf:
    nop
    FINISH

/* A one-shot count of 100 on counter 0, waited out in IRR (OCW3). */
expire:
    movb $0x30, %al
    outb %al, $0x43
    movb $100, %al
    outb %al, $0x40
    movb $0, %al
    outb %al, $0x40
    movb $0x0A, %al
    outb %al, $0x20
1:  inb $0x20, %al
    testb $1, %al
    jz 1b
    ret

timer:
    push %rax
    push %rcx
    push %rsi
    SAY "IRQ 0"
    lea 24(%rsp), %rsi
    mov $3, %ecx /* RIP, CS, RFLAGS */
    call put_words
    EOI
    pop %rsi
    pop %rcx
    pop %rax
    iretq
