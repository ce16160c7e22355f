/* Interrupts stay off from the entry: hlt ends the run for good. */
#define LONG_MODE
#include "pvh_image.h"
    cli
    hlt
    .globl fault_here
fault_here:
    ud2
