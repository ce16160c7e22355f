#define LONG_MODE
#include "pvh_image.h"
    movl $7, %eax
    xorl %edx, %edx
    xorl %ecx, %ecx
    .globl fault_here
fault_here:
    divl %ecx
