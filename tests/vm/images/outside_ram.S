/* In a 4 MiB machine (paging off): a store at 8 MiB is dropped, a load from
 * there reads all-ones; the value read is kept in RAM for the test. */
#include "pvh_image.h"
    movl $0x12345678, 0x800000
    movl 0x800000, %eax
    movl %eax, read_back
    hlt
    .globl fault_here
fault_here:
    ud2
    .data
    .globl read_back
read_back:
    .long 0
