#define LONG_MODE
#include "pvh_image.h"
    nop
    .globl fault_here
fault_here:
    ud2
