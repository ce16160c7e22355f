/* A page-fault handler that maps on demand: a window at 1 GiB whose page
 * table starts empty. Each #PF prints CR2, the frame (error code first)
 * and RCX/RDI, then maps the page (or makes a read-only one writable) and
 * returns to the instruction, which runs again: a read, a write across
 * into the next page, a store into a read-only page with CR0.WP, and a
 * rep movsb that runs into two absent pages and resumes where it faulted. */
#define LONG_MODE
#include "pvh_image.h"
#include "idt_image.h"
    .set PD_WINDOW, 0x13000
    .set PT_WINDOW, 0x14000
    .set WINDOW, 0x40000000
    .set FRAMES, 0x300000
    movl $(PD_WINDOW | 3), 0x11008 /* PDPT[1] */
    movl $(PT_WINDOW | 3), PD_WINDOW
    mov %cr0, %rax
    or $0x10000, %eax /* WP */
    mov %rax, %cr0
    GATE 14, pf, INT_GATE
    call load_idt

    SAY "read\n"
    mov WINDOW + 0x10, %rax
    call put_hex
    call put_newline
    SAY "write across pages\n"
    mov $0x1122334455667788, %rax
    mov %rax, WINDOW + 0x1FFC
    mov WINDOW + 0x1FFC, %rax
    call put_hex
    call put_newline
    SAY "read-only\n"
    movl $(FRAMES + 0x40000 + 1), PT_WINDOW + 4 * 8
    movl $5, WINDOW + 0x4000
    mov WINDOW + 0x4000, %eax
    call put_hex
    call put_newline
    SAY "rep movsb\n"
    mov $0x100000, %esi
    mov $(WINDOW + 0x7F00), %edi
    mov $0x200, %ecx
    cld
    rep movsb
    mov %rcx, %rax
    call put_hex
    mov %rdi, %rax
    call put_hex
    mov WINDOW + 0x7FFC, %rax
    call put_hex
    call put_newline
    FINISH

pf:
    pushf
    push %rax
    push %rcx
    push %rsi
    push %rdi
    SAY "PF"
    mov %cr2, %rax
    call put_hex
    lea SAVED(%rsp), %rsi
    mov $6, %ecx
    call put_words
    SAY "  rcx rdi"
    mov 16(%rsp), %rax
    call put_hex
    mov (%rsp), %rax
    call put_hex
    call put_newline
    mov %cr2, %rax
    shr $12, %rax
    and $511, %eax
    lea PT_WINDOW(, %rax, 8), %rsi
    testb $1, SAVED(%rsp) /* P: a protection fault */
    jz 1f
    orq $2, (%rsi)
    jmp 2f
1:  mov next_frame, %rax
    or $3, %rax
    mov %rax, (%rsi)
    addq $0x1000, next_frame
2:  mov %cr2, %rax
    invlpg (%rax)
    pop %rdi
    pop %rsi
    pop %rcx
    pop %rax
    add $16, %rsp /* the flags pushed and the error code */
    iretq

    .data
next_frame:
    .quad FRAMES
