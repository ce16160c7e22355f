/* Runs for ever: a Ctrl-C of the runner is the only way out. */
#include "pvh_image.h"
    movw $0x3F8, %dx
    movb $'s', %al
    outb %al, %dx
    .globl spin
spin:
    jmp spin
