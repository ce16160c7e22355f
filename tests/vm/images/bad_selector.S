/* Selector 0x18 lies past the end of the loader's three-entry GDT. */
#include "pvh_image.h"
    movw $0x18, %ax
    .globl fault_here
fault_here:
    movw %ax, %ds
