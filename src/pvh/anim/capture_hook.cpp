// The capture image's stop: one byte on QEMU's debug console (-debugcon), so
// the host knows the frame is complete, then halt for good. Interrupts are
// off since the entry, so nothing wakes the processor again.
#include "src/pvh/anim/capture_hook.h"

#ifdef QUORVEL_CAPTURE
#include "arch/arch.h"

static constexpr uint16_t DEBUGCON_PORT = 0xE9; // QEMU's ISA debug console port
static constexpr uint8_t FRAME_DONE = 'F';

extern "C" {
volatile uint32_t capture_stop_frame = 0xFFFFFFFF;
}

void capture_frame_hook(uint32_t frame) {
    if (frame != capture_stop_frame) return;
    arch::outb(DEBUGCON_PORT, FRAME_DONE);
    arch::halt_forever();
}
#endif
