/* A read at 1 GiB, beyond the one 2 MiB page the tables map. */
#define LONG_MODE
#include "pvh_image.h"
    movl $0x40000000, %ebx
    .globl fault_here
fault_here:
    movl (%rbx), %eax
