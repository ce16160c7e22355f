/* The forms image: every 64-bit form of the differential table, each in a
 * slot of its own, on its generated inputs (jitcheck_gen_forms), each input
 * FORM_REPEATS times so that its block is compiled, with the last repeat's
 * registers, the flags the form defines and the scratch area stored to its
 * record's results; then the blocks of blocks.h; then hlt. COM1 gets a dot
 * per input and a line at the end. */
#define LONG_MODE
#include "pvh_image.h"
#include "paging.h"
#include "jitcheck_forms.inc"

    .set STACK, 0x80000
    .set COM1, 0x3f8

    mov qword ptr [FORM_RETURN_CELL], offset form_done

    /* Each form's bytes and pads into its slot, before any runs. */
    mov ebx, offset forms_data
    mov edx, FORM_RECORDS
    cld
1:  mov rsi, [rbx + REC_BLOB]
    add rsi, offset forms_data
    mov rdi, [rbx + REC_SLOT]
    mov ecx, FORM_BLOB_BYTES
    rep movsb
    add rbx, FORM_RECORD_BYTES
    dec edx
    jnz 1b

    mov qword ptr [current], offset forms_data
    mov qword ptr [records_left], FORM_RECORDS
next_record:
    /* The scratch input, which the repeats share: each starts from the
     * input's registers and from the memory the one before left. */
    mov rbx, [current]
    cld
    mov rsi, [rbx + REC_SCRATCH]
    add rsi, offset forms_data
    mov edi, FORM_SCRATCH
    mov ecx, FORM_SCRATCH_BYTES / 8
    rep movsq
    mov qword ptr [repeats_left], FORM_REPEATS

next_repeat:
    mov rbx, [current]
    mov rax, [rbx + REC_SLOT]
    mov [entry], rax
    mov esp, STACK
    push qword ptr [rbx + REC_RFLAGS]
    popfq
    mov rax, rbx
    mov rcx, [rax + REC_GPR + 1 * 8]
    mov rdx, [rax + REC_GPR + 2 * 8]
    mov rbx, [rax + REC_GPR + 3 * 8]
    mov rsp, [rax + REC_GPR + 4 * 8]
    mov rbp, [rax + REC_GPR + 5 * 8]
    mov rsi, [rax + REC_GPR + 6 * 8]
    mov rdi, [rax + REC_GPR + 7 * 8]
    mov r8, [rax + REC_GPR + 8 * 8]
    mov r9, [rax + REC_GPR + 9 * 8]
    mov r10, [rax + REC_GPR + 10 * 8]
    mov r11, [rax + REC_GPR + 11 * 8]
    mov r12, [rax + REC_GPR + 12 * 8]
    mov r13, [rax + REC_GPR + 13 * 8]
    mov r14, [rax + REC_GPR + 14 * 8]
    mov r15, [rax + REC_GPR + 15 * 8]
    mov rax, [rax + REC_GPR]
    jmp [entry]

    /* Both pads of the form jump here through FORM_RETURN_CELL. */
form_done:
    mov [stage + 1 * 8], rax
    mov [stage + 2 * 8], rcx
    mov [stage + 3 * 8], rdx
    mov [stage + 4 * 8], rbx
    mov [stage + 5 * 8], rsp
    mov [stage + 6 * 8], rbp
    mov [stage + 7 * 8], rsi
    mov [stage + 8 * 8], rdi
    mov [stage + 9 * 8], r8
    mov [stage + 10 * 8], r9
    mov [stage + 11 * 8], r10
    mov [stage + 12 * 8], r11
    mov [stage + 13 * 8], r12
    mov [stage + 14 * 8], r13
    mov [stage + 15 * 8], r14
    mov [stage + 16 * 8], r15
    mov esp, STACK
    pushfq
    pop rax
    cli                               /* popf forms may have set IF */
    mov rbx, [current]
    and rax, [rbx + REC_FLAGS_MASK]
    mov [stage], rax
    dec qword ptr [repeats_left]
    jnz next_repeat

    /* The last repeat's registers and flags, and the scratch area. */
    cld
    mov rdi, [rbx + REC_RESULT]
    mov esi, offset stage
    mov ecx, FORM_RESULT_REGS_BYTES / 8
    rep movsq
    mov esi, FORM_SCRATCH
    mov ecx, FORM_SCRATCH_BYTES / 8
    rep movsq

    mov dx, COM1
    mov al, '.'
    out dx, al
    add qword ptr [current], FORM_RECORD_BYTES
    dec qword ptr [records_left]
    jnz next_record

    mov al, '\n'
    out dx, al
    .set HOT, FORM_REPEATS * 2 + 8
#include "blocks.h"

    mov esi, offset done_text
    mov dx, COM1
1:  lodsb
    test al, al
    jz 2f
    out dx, al
    jmp 1b
2:  cli
    hlt

    .data
    .p2align 12
forms_data:
    .incbin "jitcheck_forms.bin"
done_text:
    .asciz "jitcheck: forms and blocks done\n"
    .p2align 3
current:
    .quad 0
entry:
    .quad 0
records_left:
    .quad 0
repeats_left:
    .quad 0
stage:
    .fill 17, 8, 0
    .globl jit_out
    .p2align 12
jit_out:
    .fill JIT_OUT_BYTES, 1, 0
    .globl jit_out_end
jit_out_end:
