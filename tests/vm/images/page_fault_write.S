/* An 8-byte store across the end of the mapped 2 MiB: it faults on the
 * unmapped page and stores none of its bytes in the mapped one. */
#define LONG_MODE
#include "pvh_image.h"
    movq $-1, %rax
    movl $0x200000, %edi
    .globl fault_here
fault_here:
    movq %rax, -4(%rdi)
