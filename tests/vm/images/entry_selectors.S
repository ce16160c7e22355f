/* Before any lgdt of its own, a guest reloads the entry's selectors from
 * the GDT the loader left: data 0x10 into every data register, code 0x08
 * through a far jump. */
#include "pvh_image.h"
    movw $0x10, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movw %ax, %fs
    movw %ax, %gs
    ljmp $0x08, $reloaded
reloaded:
    hlt
    .globl fault_here
fault_here:
    ud2
