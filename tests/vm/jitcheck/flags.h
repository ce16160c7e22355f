/* Flag producers followed in the same block by every kind of consumer: a
 * compiler of blocks computes those conditions from what it knows of the
 * producer, not from the interpreter's record. For each pair of values and
 * each producer at each width: all sixteen setcc and cmovcc, lahf and
 * pushfq, inc (which keeps CF) then adc; then each jcc in a block of its
 * own right after the producer. Each case stores 64 bytes to flags_out:
 * the setcc bytes, the cmovcc bytes (0x55 moved, 0xaa kept), lahf's AH,
 * pushfq's word, inc then adc's result, one bit per jcc. */
    .set FLAGS_VALUES, 8
    .set flags_cases, 0
    /* Each case's producer in words, NUL-terminated in its order, for the
     * test's messages. */
    .pushsection .data, 1
    .globl flag_names
flag_names:
    .popsection

.macro FLAGS_CASE insn
    .set flags_cases, flags_cases + 1
    .pushsection .data, 1
    .asciz "\insn"
    .popsection
    mov rdx, rax
    \insn
    .set k, 0
    .irp cc, o, no, b, ae, e, ne, be, a, s, ns, p, np, l, ge, le, g
    set\cc r11b
    mov [rdi + k], r11b
    mov r11, r13
    cmov\cc r11, r14
    mov [rdi + 16 + k], r11b
    .set k, k + 1
    .endr
    lahf
    mov [rdi + 32], ah
    pushfq
    pop r11
    mov [rdi + 40], r11
    mov r8, rdx
    mov r9d, ecx
    inc r9d
    adc r8, 0
    mov [rdi + 48], r8
    xor r10d, r10d
    .set k, 0
    .irp cc, o, no, b, ae, e, ne, be, a, s, ns, p, np, l, ge, le, g
    mov rdx, rax
    \insn
    j\cc 77f
    bts r10, k
77:
    .set k, k + 1
    .endr
    mov [rdi + 56], r10w
    add rdi, 64
.endm

.macro FLAGS_WIDTH d, c
    FLAGS_CASE "add \d, \c"
    FLAGS_CASE "sub \d, \c"
    FLAGS_CASE "sbb \d, \c"
    FLAGS_CASE "cmp \d, \c"
    FLAGS_CASE "and \d, \c"
    FLAGS_CASE "or \d, \c"
    FLAGS_CASE "xor \d, \c"
    FLAGS_CASE "test \d, \c"
    FLAGS_CASE "shl \d, 1"
    FLAGS_CASE "shl \d, 3"
    FLAGS_CASE "shr \d, 5"
    FLAGS_CASE "sar \d, 3"
    FLAGS_CASE "inc \d"
    FLAGS_CASE "dec \d"
.endm

    mov r13, 0xaa
    mov r14, 0x55
    mov r12d, 2                       /* twice over: the second pass compiled */
1:  mov edi, offset flags_out
    xor esi, esi
2:  mov rax, rsi
    shr eax, 3
    mov rax, [flags_values + rax * 8]
    mov ecx, esi
    and ecx, FLAGS_VALUES - 1
    mov rcx, [flags_values + rcx * 8]
    FLAGS_WIDTH dl, cl
    FLAGS_WIDTH dx, cx
    FLAGS_WIDTH edx, ecx
    FLAGS_WIDTH rdx, rcx
    FLAGS_CASE "imul edx, ecx"
    FLAGS_CASE "imul rdx, rcx"
    inc esi
    cmp esi, FLAGS_VALUES * FLAGS_VALUES
    jne 2b
    dec r12d
    jnz 1b
    jmp flags_end

    .p2align 3
flags_values:
    .quad 0, 1, 0x7f, 0x80, 0xffff, 0x80000000, 0x8000000000000000, -1
    .set FLAGS_OUT_BYTES, FLAGS_VALUES * FLAGS_VALUES * flags_cases * 64
    .pushsection .data, 1
    .globl flag_names_end
flag_names_end:
    .popsection
flags_end:
