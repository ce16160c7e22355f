/* COM1 received by interrupt: IRQ 4 through the 8259 (vector 0x24), the
 * receive interrupt enabled and OUT2 set; the handler echoes every byte
 * waiting (LSR's data ready) and the image ends after a '.'. The FIFO is
 * left as the firmware left it: changing its enable bit would drop what
 * QEMU has already received. */
#define LONG_MODE
#include "pvh_image.h"
#include "idt_image.h"
    PIC_INIT 0xEF
    GATE 0x24, serial, INT_GATE
    call load_idt
    movw $(COM1 + 3), %dx
    movb $0x03, %al /* LCR: 8N1 */
    outb %al, %dx
    movw $(COM1 + 4), %dx
    movb $0x0B, %al /* MCR: DTR, RTS, OUT2 */
    outb %al, %dx
    SAY "ready\n"
    movw $(COM1 + 1), %dx
    movb $0x01, %al /* IER: received data */
    outb %al, %dx
    sti
1:  WAIT_FOR_INTERRUPT
    cmpb $0, seen_end
    je 1b
    SAY "\n"
    FINISH

serial:
    push %rax
    push %rdx
1:  movw $(COM1 + 5), %dx
    inb %dx, %al
    testb $1, %al
    jz 2f
    movw $COM1, %dx
    inb %dx, %al
    call put_char
    cmpb $'.', %al
    jne 1b
    movb $1, seen_end
    jmp 1b
2:  EOI
    pop %rdx
    pop %rax
    iretq

    .data
seen_end:
    .byte 0
