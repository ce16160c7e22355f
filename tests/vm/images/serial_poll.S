/* COM1 read by polling, as many small kernels read a serial line: LSR's
 * data ready, then RBR, with interrupts off; the image echoes every byte
 * and ends after a '.'. */
#define LONG_MODE
#include "pvh_image.h"
#include "idt_image.h"
    SAY "ready\n"
1:  movw $(COM1 + 5), %dx
    inb %dx, %al
    testb $1, %al
    jz 1b
    movw $COM1, %dx
    inb %dx, %al
    call put_char
    cmpb $'.', %al
    jne 1b
    SAY "\n"
    FINISH
