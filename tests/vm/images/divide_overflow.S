/* INT64_MIN / -1 has no 64-bit quotient: #DE, on the guest, not the host. */
#define LONG_MODE
#include "pvh_image.h"
    movabsq $0x8000000000000000, %rax
    cqto
    movq $-1, %rcx
    .globl fault_here
fault_here:
    idivq %rcx
