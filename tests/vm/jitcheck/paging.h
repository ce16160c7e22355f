/* For the jitcheck images, after pvh_image.h has entered long mode: the
 * first GiB identity-mapped by 2 MiB pages, except the 2 MiB at PAGED,
 * mapped by 4 KiB pages of which NOT_PRESENT is absent and READ_ONLY not
 * writable (CR0.WP makes that hold for supervisor stores too). */
    .set PAGED, 0x3000000
    .set NOT_PRESENT, PAGED + 0x10000
    .set READ_ONLY, PAGED + 0x11000
    .set PAGE_DIRECTORY, 0x12000      /* pvh_image.h's */
    .set PAGE_TABLE, 0x13000

    .intel_syntax noprefix
    xor ecx, ecx
1:  mov rax, rcx
    shl rax, 21
    or rax, 0x83                      /* present, writable, 2 MiB */
    mov [PAGE_DIRECTORY + rcx * 8], rax
    inc ecx
    cmp ecx, 512
    jne 1b
    xor ecx, ecx
2:  mov rax, rcx
    shl rax, 12
    add rax, PAGED + 3                /* present, writable */
    mov [PAGE_TABLE + rcx * 8], rax
    inc ecx
    cmp ecx, 512
    jne 2b
    mov qword ptr [PAGE_DIRECTORY + (PAGED >> 21) * 8], PAGE_TABLE + 3
    mov qword ptr [PAGE_TABLE + ((NOT_PRESENT - PAGED) >> 12) * 8], 0
    and qword ptr [PAGE_TABLE + ((READ_ONLY - PAGED) >> 12) * 8], ~2
    mov rax, cr0
    or eax, 0x10000                   /* CR0.WP */
    mov cr0, rax
    mov rax, cr3
    mov cr3, rax
