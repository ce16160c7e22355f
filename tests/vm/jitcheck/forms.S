/* The forms image: every 64-bit form of the differential table, each in a
 * slot of its own, on its generated inputs (jitcheck_gen_forms), each input
 * FORM_REPEATS times so that its block is compiled, with the last repeat's
 * registers, the flags the form defines and the scratch area stored to its
 * record's results; then the blocks of blocks.h; then hlt. COM1 gets a dot
 * per input and a line at the end. */
#define LONG_MODE
#include "pvh_image.h"
#include "paging.h"
#include "jitcheck_forms.inc"
#define BITS 64
#include "driver.h"

    .set HOT, FORM_REPEATS * 2 + 8
#include "blocks.h"

    FORMS_END jitcheck_forms.bin, "jitcheck: forms and blocks done"
    .globl jit_out
    .p2align 12
jit_out:
    .fill JIT_OUT_BYTES, 1, 0
    .globl jit_out_end
jit_out_end:
    .globl flags_out
    .p2align 12
flags_out:
    .fill FLAGS_OUT_BYTES, 1, 0
    .globl flags_out_end
flags_out_end:
