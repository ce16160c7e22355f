// x86-64 form of the arch layer: one instruction each.
#include "arch/arch.h"

namespace arch {

uint8_t inb(uint16_t port) {
    uint8_t value;
    // The Nd constraint lets a constant port up to 255 be encoded in the instruction and puts any
    // other in dx. volatile keeps repeated reads of a port from being merged or dropped.
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void outb(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

void pause() {
    asm volatile("pause");
}

void halt_forever() {
    for (;;) asm volatile("hlt");
}

bool compare_exchange_byte(volatile uint8_t* cell, uint8_t expected, uint8_t desired) {
    return __atomic_compare_exchange_n(cell, &expected, desired, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

void note_busy_delay() {}

} // namespace arch
