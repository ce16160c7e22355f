/* The faults image: the case in jit_case (set before boot; 0 halts) runs a
 * block HOT times, so that it is compiled, whose last run faults in its
 * middle, after a flag-setting instruction and a few register writes: the
 * stop, the registers written before the fault and the bytes stored must be
 * those of the interpreter. jit_cases is the number of cases (1 to it). */
#define LONG_MODE
#include "pvh_image.h"
#include "paging.h"

    .set HOT, HOT_REPEATS * 2 + 8

    mov eax, [jit_case]
    cmp eax, [jit_cases]
    ja halt
    mov r14, [cases + rax * 8]
    mov r12d, HOT + 1
    mov eax, 0x1234
    mov ecx, 0x77
    xor r13d, r13d
    jmp r14
halt:
    cli
    hlt

    /* A load from \address on the last run: */
.macro LOAD_CASE name, address
\name:
    cmp r12d, 1
    mov ebx, PAGED + 0x1000
    mov rdx, \address
    cmove rbx, rdx
    add rax, rcx
    mov rdx, rax
    lea rsi, [rax + 1]
    mov r8, r12
    mov r9, [rbx]
    add r10, r9
    dec r12d
    jnz \name
    jmp halt
.endm
    /* a page that is not present, */
    LOAD_CASE pf_load, NOT_PRESENT + 8
    /* a non-canonical address. */
    LOAD_CASE general_protection, 0x8000000000001000

    /* A store into a read-only page. */
pf_store:
    cmp r12d, 1
    mov ebx, PAGED + 0x1000
    mov edx, READ_ONLY + 0x10
    cmove ebx, edx
    sub rax, rcx
    mov rdx, rax
    lea rsi, [rax + 1]
    mov r8, r12
    mov [rbx], rdx
    add r10, rdx
    dec r12d
    jnz pf_store
    jmp halt

    /* A store across into a page that is not present: none of its bytes
     * lands in the present one. */
pf_store_across:
    cmp r12d, 1
    mov ebx, PAGED + 0x2000 - 4
    mov edx, NOT_PRESENT - 4
    cmove ebx, edx
    xor rax, rcx
    mov rdx, rax
    not rdx
    mov r8, r12
    mov [rbx], rdx
    dec r12d
    jnz pf_store_across
    jmp halt

    /* A divide by zero. */
divide_error:
    cmp r12d, 1
    mov r11d, 7
    cmove r11, r13
    xor edx, edx
    add rax, rcx
    mov rsi, rax
    mov r8, r12
    div r11
    add r10, rax
    dec r12d
    jnz divide_error
    jmp halt

    /* A block whose middle instruction is rewritten from a two-byte nop to
     * ud2 before its last run: the compiled block must not outlive it. */
invalid_opcode:
    cmp r12d, 1
    jne ud_patched
    mov word ptr [rip + ud_here], 0x0b0f
    jmp ud_patched
ud_patched:
    add rax, rcx
    mov rdx, rax
    lea rsi, [rax + 1]
    mov r8, r12
ud_here:
    xchg ax, ax                       /* 66 90 */
    add r10, rdx
    dec r12d
    jnz invalid_opcode
    jmp halt

    /* A self-loop pushing down into a read-only page. */
push_down:
    mov esp, READ_ONLY + 0x1000 + 8 * HOT
1:  add rax, rcx
    mov rdx, rax
    push rdx
    dec r12d
    jnz 1b
    jmp halt

    /* A load through a page whose entry is cleared, and the page dropped
     * from the TLB by invlpg, before the last run of its hot block. */
    .set GONE_PAGE, PAGED + 0x8000
tlb_gone:
    cmp r12d, 1
    jne 1f
    mov qword ptr [PAGE_TABLE + ((GONE_PAGE - PAGED) >> 12) * 8], 0
    invlpg [GONE_PAGE]
    jmp 1f
1:  add rax, rcx
    mov rdx, rax
    mov r9, [GONE_PAGE + 16]
    add r10, r9
    dec r12d
    jnz tlb_gone
    jmp halt

    /* An instruction the machine does not implement, mid-block. */
unimplemented:
    add rax, rcx
    mov rdx, rax
    lea rsi, [rax + 1]
    mov r8, r12
    movaps xmm0, xmm1
    jmp halt

    .data
    .p2align 3
cases:
    .quad halt, pf_load, pf_store, pf_store_across, divide_error, general_protection
    .quad invalid_opcode, unimplemented, push_down, tlb_gone
cases_end:
    .globl jit_case, jit_cases
    .type jit_case, @object
    .size jit_case, 4
jit_case:
    .long 0
    .type jit_cases, @object
    .size jit_cases, 4
jit_cases:
    .long (cases_end - cases) / 8 - 1
