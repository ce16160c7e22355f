/* The start-info page the loader hands over (EBX): its header words, each
 * memory map entry and the command line, on COM1. */
#include "pvh_image.h"
#include "idt_image.h"
    START_INFO_BASE %ebx
    mov %ebx, %esi
    SAY "start info"
    mov $4, %ecx
    call put_words /* magic, version, flags, modules */
    mov 24(%ebx), %esi
    mov 40(%ebx), %edi
    mov 48(%ebx), %ecx
    SAY "memory map"
    mov %ecx, %eax
    call put_hex
    call put_newline
1:  push %ecx
    mov %edi, %esi
    mov $5, %ecx /* address and size (two words each), type */
    call put_words
    add $24, %edi
    pop %ecx
    loop 1b
    SAY "command line '"
    mov 24(%ebx), %esi
    call put_string
    SAY "'\n"
    FINISH
