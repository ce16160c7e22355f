/* A non-canonical address is #GP(0), not a page fault. */
#define LONG_MODE
#include "pvh_image.h"
    movabsq $0x0000800000000000, %rbx
    .globl fault_here
fault_here:
    movl (%rbx), %eax
