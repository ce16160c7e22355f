/* 0F 04 is no instruction on any x86-64 processor. */
#define LONG_MODE
#include "pvh_image.h"
    .globl fault_here
fault_here:
    .byte 0x0F, 0x04
