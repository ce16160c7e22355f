/* The forms image for 32-bit code: every form of the differential table
 * that means the same outside 64-bit mode, the one-byte inc/dec among
 * them, in 32-bit protected mode with paging off (the PVH entry's state),
 * each in a slot of its own, on its generated inputs (jitcheck_gen_forms
 * 32), as forms.S runs the 64-bit ones. */
#include "pvh_image.h"
#include "jitcheck_forms32.inc"
#define BITS 32
#include "driver.h"
    FORMS_END jitcheck_forms32.bin, "jitcheck: 32-bit forms done"
