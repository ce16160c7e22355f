/* Blocks that a compiler of blocks gets wrong in ways single forms do not
 * show, each looped HOT times so it is compiled at any threshold, with what
 * it computed stored to jit_out. Entered with the stack at STACK, COM1's
 * port in dx. Clobbers every register. */
    .set JIT_OUT_BYTES, 0x4000
    .set OUT_SMC, 0x000               /* a store into its own block, another's */
    .set OUT_CROSS, 0x020             /* accesses across pages */
    .set OUT_LOOP, 0x040              /* a block looping to itself, rdtsc */
    .set OUT_MIXED, 0x080             /* forms the compiler may not lower */
    .set OUT_LOOP_BUFFER, 0x4000 - 0x200
    .set SELF_LOOPS, 100000
    .set OUT_NARROW, 0x100            /* 8- and 16-bit forms, AH..BH */
    .set OUT_TLB, 0x140               /* translations changed under a block */
    .set OUT_SEG, 0x180               /* FS and GS bases */
    .set OUT_JCC, 0x200               /* cmp/test/arith + all sixteen jcc */
    .set JCC_VALUES, 16

    /* A store into the next instruction of its own block, then into the
     * immediate of a block called every time. */
    mov ecx, HOT
    xor r8d, r8d
    xor r9d, r9d
1:  mov byte ptr [rip + smc_own_add + 3], cl
    add r8, rcx
smc_own_add:
    add r8d, 0x11                     /* 41 83 c0 ib: the imm8 at +3 */
    rol r8, 5
    call smc_patchee
    mov dword ptr [rip + smc_patchee + 1], ecx
    dec ecx
    jnz 1b
    mov [jit_out + OUT_SMC], r8
    mov [jit_out + OUT_SMC + 8], r9
    jmp smc_end
    .p2align 6
smc_patchee:
    mov eax, 0x12345678               /* b8 id: the imm32 at +1 */
    add r9, rax
    rol r9, 3
    ret
    .p2align 6
smc_end:

    /* A block loading and storing through one page while its translation
     * changes between runs: the page-table entry of TLB_PAGE moved to
     * another frame without invlpg (the TLB may keep the old translation,
     * and must keep it as the interpreter's does), then invlpg, then moved
     * again and CR3 reloaded, then moved back and invlpg. */
    .set TLB_PAGE, PAGED + 0x5000
    .set TLB_ENTRY, PAGE_TABLE + ((TLB_PAGE - PAGED) >> 12) * 8
    mov qword ptr [PAGED + 0x5000], 0x5555
    mov qword ptr [PAGED + 0x6000], 0x6666
    mov qword ptr [PAGED + 0x7000], 0x7777
    xor r8d, r8d
.macro TLB_ROUND n
    mov ecx, HOT
1:  add r8, [TLB_PAGE]
    rol r8, 3
    mov [TLB_PAGE + 8 * \n + 8], rcx
    dec ecx
    jnz 1b
    mov [jit_out + OUT_TLB + 8 * \n], r8
.endm
    TLB_ROUND 0
    mov qword ptr [TLB_ENTRY], PAGED + 0x6000 + 3
    TLB_ROUND 1
    invlpg [TLB_PAGE]
    TLB_ROUND 2
    mov qword ptr [TLB_ENTRY], PAGED + 0x7000 + 3
    mov rax, cr3
    mov cr3, rax
    TLB_ROUND 3
    mov qword ptr [TLB_ENTRY], PAGED + 0x5000 + 3
    invlpg [TLB_PAGE]
    TLB_ROUND 4

    /* FS and GS bases, 64-bit mode's only segment bases, under compiled
     * loads, stores and read-modify-writes; swapgs between the runs. */
    .set SEG_AREA, PAGED + 0x20000
    mov ecx, 0xc0000100               /* FS_BASE */
    mov eax, 0x1000
    xor edx, edx
    wrmsr
    inc ecx                           /* GS_BASE */
    mov eax, 0x2000
    wrmsr
    inc ecx                           /* KERNEL_GS_BASE */
    mov eax, 0x3000
    wrmsr
    mov r12d, 2
    xor r8d, r8d
2:  mov ecx, HOT
1:  add r8, fs:[SEG_AREA]
    mov fs:[SEG_AREA + 8], rcx
    add gs:[SEG_AREA + 16], r8
    mov rdx, gs:[SEG_AREA + rcx * 8]
    xor r8, rdx
    rol r8, 1
    dec ecx
    jnz 1b
    mov [jit_out + OUT_SEG + r12 * 8], r8
    swapgs
    dec r12d
    jnz 2b

    /* A rep of more than 2^20 elements counts one instruction per 2^20,
     * RIP staying on it, so slices end in its middle. */
    .set REP_BUFFER, 0x6000000
    mov r12d, 3
1:  mov edi, REP_BUFFER
    mov ecx, 0x300005
    mov eax, r12d
    cld
    rep stosb
    mov esi, REP_BUFFER + 1
    mov edi, REP_BUFFER + 0x400000
    mov ecx, 0x180003
    rep movsw
    dec r12d
    jnz 1b

    /* Stores and loads across 4 KiB pages, from 4 KiB pages into a 2 MiB
     * one and from a 2 MiB page into 4 KiB ones, a read-modify-write too. */
    mov ecx, HOT
    mov rax, 0x0123456789abcdef
    xor r10d, r10d
1:  rol rax, 5
    add rax, rcx
    mov [PAGED + 0x1000 - 3], rax
    mov [PAGED + 0x2000 - 1], eax
    mov [PAGED + 0x3000 - 1], ax
    mov [PAGED + 0x200000 - 5], rax
    mov [PAGED - 2], rax
    add r10, [PAGED + 0x1000 - 6]
    xor r10d, [PAGED + 0x2000 - 2]
    movzx edx, word ptr [PAGED + 0x3000 - 1]
    add r10, rdx
    add r10, [PAGED + 0x200000 - 7]
    sub r10, [PAGED - 4]
    add [PAGED + 0x4000 - 4], rax
    adc r10, [PAGED + 0x4000 - 4]
    dec ecx
    jnz 1b
    mov [jit_out + OUT_CROSS], r10
    mov [jit_out + OUT_CROSS + 8], rax

    /* One block that jumps back to its own start, long enough that every
     * budget of the test's slices ends in its middle, then rdtsc; one
     * through memory, with flag consumers; rdtsc in a loop of its own. */
    mov ecx, SELF_LOOPS
    mov eax, 1
    mov rdx, 0x9e3779b97f4a7c15
1:  add rax, rdx
    rol rdx, 7
    xor rdx, rax
    dec ecx
    jnz 1b
    mov [jit_out + OUT_LOOP], rax
    mov [jit_out + OUT_LOOP + 8], rdx
    rdtsc
    mov [jit_out + OUT_LOOP + 16], eax
    mov [jit_out + OUT_LOOP + 20], edx
    mov ecx, SELF_LOOPS / 2
    mov edi, offset jit_out + OUT_LOOP_BUFFER
    xor ebx, ebx
1:  mov eax, ecx
    and eax, 63
    mov rdx, [rdi + rax * 8]
    add rdx, rcx
    adc rbx, rdx
    cmp rdx, rbx
    cmovb rbx, rdx
    rol rdx, 1
    mov [rdi + rax * 8], rdx
    dec ecx
    jnz 1b
    mov [jit_out + OUT_LOOP + 32], rbx
    mov r12d, SELF_LOOPS / 10
    xor r11d, r11d
1:  rdtsc
    shl rdx, 32
    or rax, rdx
    xor r11, rax
    rol r11, 9
    dec r12d
    jnz 1b
    mov [jit_out + OUT_LOOP + 24], r11

    /* Self-loops that store into their own code every pass (a store into
     * code drops every decoded block, so not as long), write COM1, and go
     * through the stack. */
    mov ecx, HOT * 2
    xor r8d, r8d
1:  mov byte ptr [rip + self_smc_add + 3], cl
    add r8, rcx
self_smc_add:
    add r8d, 0x11                     /* 41 83 c0 ib: the imm8 at +3 */
    dec ecx
    jnz 1b
    mov [jit_out + OUT_LOOP + 40], r8
    mov ecx, SELF_LOOPS / 20
    mov dx, COM1
1:  mov al, cl
    and al, 15
    add al, 'A'
    out dx, al
    dec ecx
    jnz 1b
    mov al, '\n'
    out dx, al
    mov ecx, SELF_LOOPS / 10
    xor ebx, ebx
1:  push rcx
    add qword ptr [rsp], 5
    xor [rsp], rbx
    pop rdx
    add rbx, rdx
    dec ecx
    jnz 1b
    mov [jit_out + OUT_LOOP + 48], rbx

    /* Forms a compiler of blocks may leave to the interpreter among ones it
     * lowers, COM1 output among them. */
    mov r12d, HOT
    mov rax, 0x8000000000000001
    xor r13d, r13d
    mov r15d, offset jit_out + OUT_MIXED + 0x40
1:  add rax, r12
    mov r14, rax
    mov eax, r12d
    and eax, 1
    cpuid
    add r13, rax
    xor r13, rbx
    add r13, rcx
    xor r13, rdx
    mov rax, r14
    popcnt rdx, rax
    add r13, rdx
    lzcnt rsi, rax
    bsf rdi, r13
    shld r13, rsi, 9
    xadd r13, rdi
    lock cmpxchg [r15], rdi
    bswap r13
    pushfq
    pop rbx
    add r13, rbx
    lahf
    xor ah, 0x41
    sahf
    adc r13, 0
    mov rdi, r15
    mov ecx, 7
    mov rsi, rax
    mov rax, r13
    rep stosb
    mov rax, rsi
    xchg [r15 + 16], r13
    mov dx, COM1 + 5
    in al, dx
    add r13, rax
    mov dx, COM1
    mov eax, r12d
    and eax, 15
    add al, 'a'
    out dx, al
    mov rax, r14
    dec r12d
    jnz 1b
    mov [jit_out + OUT_MIXED], r13
    mov [jit_out + OUT_MIXED + 8], rax
    mov al, '\n'
    out dx, al

    /* 8- and 16-bit forms on AH..BH and their low halves, flags between. */
    mov r12d, HOT
    xor r13d, r13d
1:  imul eax, r12d, 0x9e3779b1
    mov ebx, eax
    rol ebx, 13
    mov edx, eax
    bswap edx
    mov ecx, eax
    ror ecx, 7
    add ah, bl
    sub bh, dh
    xor ch, ah
    adc dl, bh
    sbb ax, bx
    shl bh, 1
    ror ah, 3
    inc ch
    neg dh
    not bl
    movzx esi, bh
    movsx edi, ah
    xchg ah, al
    mov dh, ch
    cmp bh, ah
    setb ch
    sete dh
    add ax, 0x8001
    imul bx, cx
    shld dx, ax, 5
    sar cx, 1
    rcl bh, 1
    test ah, dl
    setnz bl
    cmovs si, dx
    add r13, rax
    rol r13, 7
    xor r13, rbx
    add r13, rcx
    xor r13, rdx
    add r13, rsi
    rol r13, 11
    xor r13, rdi
    lahf
    movzx eax, ah
    add r13, rax
    dec r12d
    jnz 1b
    mov [jit_out + OUT_NARROW], r13

    /* Every jcc after cmp and test at each width, AH..BH too, and after
     * add, sub, inc (which keeps CF) and dec: one bit per jcc, shifted in
     * by lea so the flags live across all sixteen. */
.macro CC_BITS out
    .irp cc, o, no, b, ae, e, ne, be, a, s, ns, p, np, l, ge, le, g
    lea \out, [\out + \out]
    j\cc 88f
    lea \out, [\out + 1]
88:
    .endr
.endm
    mov r12d, 2                       /* twice over: the second pass compiled */
1:  xor esi, esi
2:  xor edi, edi
3:  mov rax, [jcc_values + rsi * 8]
    mov rcx, [jcc_values + rdi * 8]
    xor r8d, r8d
    xor r9d, r9d
    xor r10d, r10d
    cmp ah, ch
    CC_BITS r8
    cmp ax, cx
    CC_BITS r8
    cmp eax, ecx
    CC_BITS r8
    cmp rax, rcx
    CC_BITS r8
    test al, cl
    CC_BITS r9
    test ax, cx
    CC_BITS r9
    test eax, ecx
    CC_BITS r9
    test rax, rcx
    CC_BITS r9
    mov rdx, rax
    add dl, cl
    CC_BITS r10
    sub rdx, rcx
    CC_BITS r10
    inc edx
    CC_BITS r10
    dec dx
    CC_BITS r10
    mov rbx, rsi
    shl rbx, 4
    add rbx, rdi
    shl rbx, 5
    mov [jit_out + OUT_JCC + rbx], r8
    mov [jit_out + OUT_JCC + rbx + 8], r9
    mov [jit_out + OUT_JCC + rbx + 16], r10
    mov [jit_out + OUT_JCC + rbx + 24], rdx
    inc edi
    cmp edi, JCC_VALUES
    jne 3b
    inc esi
    cmp esi, JCC_VALUES
    jne 2b
    dec r12d
    jnz 1b
    mov dx, COM1
    jmp jcc_end

    .p2align 3
jcc_values:
    .quad 0, 1, 2, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff, 0x7fffffff, 0x80000000
    .quad 0xffffffff, 0x7fffffffffffffff, 0x8000000000000000, -1, 0x1ff80
jcc_end:
#include "flags.h"
