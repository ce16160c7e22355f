/* With an IDT whose #UD handler would resume, ud2 is delivered, but an
 * opcode outside the machine's table stops the run with its report. */
#define LONG_MODE
#include "pvh_image.h"
#include "idt_image.h"
    GATE 6, ud, INT_GATE
    call load_idt
    RESUME_AT 1f
    ud2
1:  RESUME_AT 1f
    .globl fault_here
fault_here:
    fld1
1:  FINISH

    HANDLER ud, "UD", 5, 0
