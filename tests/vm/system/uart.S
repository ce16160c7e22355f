/* COM1's registers, stepped beside QEMU: writes and reads of every
 * register from reset, FCR values whose bit 0 is and is not set, the
 * divisor latch behind DLAB, read-only LSR and MSR, loopback's modem lines
 * and received byte. Every read lands in AL, which the comparison sees.
 * IIR is read only with IER clear: the machine raises no interrupt, QEMU
 * would report the transmitter's. MCR is read only after a write: QEMU
 * resets it to OUT2, the chip (and the machine) to 0. */
#include "pvh_image.h"
    .set COM1, 0x3f8
.macro W reg, value
    mov $(COM1 + \reg), %dx
    mov $\value, %al
    out %al, %dx
.endm
.macro R reg
    mov $(COM1 + \reg), %dx
    in %dx, %al
.endm
    .code32
    R 1
    R 2
    R 3
    R 5
    R 6
    R 7
    /* FCR */
    W 2, 0x01
    R 2
    W 2, 0x06
    R 2
    W 2, 0xC0
    R 2
    W 2, 0xC7
    R 2
    W 2, 0xFE
    R 2
    W 2, 0x00
    R 2
    /* IER, MCR, LCR, SCR */
    W 1, 0xFF
    R 1
    W 1, 0xA5
    R 1
    W 1, 0x00
    R 2
    W 4, 0xFF
    R 4
    W 4, 0xE3
    R 4
    W 4, 0x00
    W 3, 0x7F
    R 3
    W 7, 0xFF
    R 7
    W 7, 0x00
    R 7
    /* The divisor latch */
    W 1, 0x03
    W 3, 0x83
    W 0, 0x0C
    W 1, 0xA1
    R 0
    R 1
    W 3, 0x03
    R 1
    R 3
    W 1, 0x00
    /* LSR and MSR are read-only */
    W 5, 0x00
    R 5
    W 6, 0x00
    R 6
    /* Loopback */
    W 4, 0x10
    R 6
    W 4, 0x11
    R 6
    W 4, 0x12
    R 6
    W 4, 0x14
    R 6
    W 4, 0x18
    R 6
    W 4, 0x1F
    R 6
    R 5
    W 0, 0x5A
    R 5
    R 0
    R 5
    W 4, 0x03
    R 6
    R 5
    cli
    .globl system_done
system_done:
    hlt
