// The kernel's only door to the hardware. The x86-64 form executes the
// instructions; the host form (host.cpp) records what the kernel did so that
// tests can run the very same drawing and logging code on the build machine.
#pragma once

#include <stdint.h>

namespace arch {

uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);

// One spin-wait hint (the pause instruction).
void pause();

// hlt, and on any wake-up hlt again. Interrupts are disabled at the entry and
// never enabled, so the processor stays halted. The host form throws Halted.
[[noreturn]] void halt_forever();

// Atomic compare-exchange of one byte: if *cell == expected, store desired and
// return true; otherwise return false. Sequentially consistent.
bool compare_exchange_byte(volatile uint8_t* cell, uint8_t expected, uint8_t desired);

// Called once per busy-wait; does nothing in the image, counts on the host.
void note_busy_delay();

} // namespace arch
