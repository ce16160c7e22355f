/* A real instruction outside the general-purpose set (x87): the machine
 * stops on it with #UD instead of skipping it. */
#define LONG_MODE
#include "pvh_image.h"
    .globl fault_here
fault_here:
    fld1
