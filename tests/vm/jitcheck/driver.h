/* The forms images' driver, for 64-bit code (BITS 64) and 32-bit code
 * (BITS 32), over the records of jitcheck_gen_forms: each form's bytes and
 * pads into its slot, then for each record its scratch input, and
 * FORM_REPEATS times its registers and flags, a jump into the slot, and its
 * pads' jump back to form_done, which stores the registers and the defined
 * flags; the last repeat's, with the scratch area, go to its results. COM1
 * gets a dot per record. The registers are the form's between the jump and
 * form_done: the driver keeps its state in memory. */
#if BITS == 64
#define R(n) r##n
#define PTR qword ptr
#define PUSHF pushfq
#define POPF popfq
#define MOVS_WIDE movsq
#define WIDE 8
#else
#define R(n) e##n
#define PTR dword ptr
#define PUSHF pushfd
#define POPF popfd
#define MOVS_WIDE movsd
#define WIDE 4
#endif
    .set STACK, 0x80000
    .set COM1, 0x3f8

    .intel_syntax noprefix
    mov PTR [FORM_RETURN_CELL], offset form_done

    mov ebx, offset forms_data
    mov edx, FORM_RECORDS
    cld
1:  mov R(si), [R(bx) + REC_BLOB]
    add R(si), offset forms_data
    mov R(di), [R(bx) + REC_SLOT]
    mov ecx, FORM_BLOB_BYTES
    rep movsb
    add R(bx), FORM_RECORD_BYTES
    dec edx
    jnz 1b

    mov PTR [current], offset forms_data
    mov PTR [records_left], FORM_RECORDS
next_record:
    /* The scratch input, which the repeats share: each starts from the
     * input's registers and from the memory the one before left. */
    mov R(bx), [current]
    cld
    mov R(si), [R(bx) + REC_SCRATCH]
    add R(si), offset forms_data
    mov edi, FORM_SCRATCH
    mov ecx, FORM_SCRATCH_BYTES / WIDE
    rep MOVS_WIDE
    mov PTR [repeats_left], FORM_REPEATS

next_repeat:
    mov R(bx), [current]
    mov R(ax), [R(bx) + REC_SLOT]
    mov [entry], R(ax)
    mov esp, STACK
    push PTR [R(bx) + REC_RFLAGS]
    POPF
    mov R(ax), R(bx)
    mov R(cx), [R(ax) + REC_GPR + 1 * 8]
    mov R(dx), [R(ax) + REC_GPR + 2 * 8]
    mov R(bx), [R(ax) + REC_GPR + 3 * 8]
    mov R(sp), [R(ax) + REC_GPR + 4 * 8]
    mov R(bp), [R(ax) + REC_GPR + 5 * 8]
    mov R(si), [R(ax) + REC_GPR + 6 * 8]
    mov R(di), [R(ax) + REC_GPR + 7 * 8]
#if BITS == 64
    mov r8, [rax + REC_GPR + 8 * 8]
    mov r9, [rax + REC_GPR + 9 * 8]
    mov r10, [rax + REC_GPR + 10 * 8]
    mov r11, [rax + REC_GPR + 11 * 8]
    mov r12, [rax + REC_GPR + 12 * 8]
    mov r13, [rax + REC_GPR + 13 * 8]
    mov r14, [rax + REC_GPR + 14 * 8]
    mov r15, [rax + REC_GPR + 15 * 8]
#endif
    mov R(ax), [R(ax) + REC_GPR]
    /* jmp [entry], as bytes: clang's assembler takes the Intel spelling for
     * a direct jump to the label. 64-bit code needs the SIB form of an
     * absolute address (without it the address is RIP-relative). */
#if BITS == 64
    .byte 0xff, 0x24, 0x25
#else
    .byte 0xff, 0x25
#endif
    .long entry

    /* Both pads of the form jump here through FORM_RETURN_CELL. */
form_done:
    mov [stage + 1 * 8], R(ax)
    mov [stage + 2 * 8], R(cx)
    mov [stage + 3 * 8], R(dx)
    mov [stage + 4 * 8], R(bx)
    mov [stage + 5 * 8], R(sp)
    mov [stage + 6 * 8], R(bp)
    mov [stage + 7 * 8], R(si)
    mov [stage + 8 * 8], R(di)
#if BITS == 64
    mov [stage + 9 * 8], r8
    mov [stage + 10 * 8], r9
    mov [stage + 11 * 8], r10
    mov [stage + 12 * 8], r11
    mov [stage + 13 * 8], r12
    mov [stage + 14 * 8], r13
    mov [stage + 15 * 8], r14
    mov [stage + 16 * 8], r15
#endif
    mov esp, STACK
    PUSHF
    pop R(ax)
    cli                               /* popf forms may have set IF */
    mov R(bx), [current]
    and R(ax), [R(bx) + REC_FLAGS_MASK]
    mov [stage], R(ax)
    dec PTR [repeats_left]
    jnz next_repeat

    /* The last repeat's registers and flags, and the scratch area. */
    cld
    mov R(di), [R(bx) + REC_RESULT]
    mov esi, offset stage
    mov ecx, FORM_RESULT_REGS_BYTES / WIDE
    rep MOVS_WIDE
    mov esi, FORM_SCRATCH
    mov ecx, FORM_SCRATCH_BYTES / WIDE
    rep MOVS_WIDE

    mov dx, COM1
    mov al, '.'
    out dx, al
    add PTR [current], FORM_RECORD_BYTES
    dec PTR [records_left]
    jnz next_record
    mov al, '\n'
    out dx, al

/* After the image's own part: its last line on COM1, hlt, and the data. */
.macro FORMS_END bin, last_line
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
    .incbin "\bin"
done_text:
    .ascii "\last_line"
    .byte '\n', 0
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
.endm
