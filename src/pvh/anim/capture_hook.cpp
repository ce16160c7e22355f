// The capture image's stop: one byte on QEMU's debug console (-debugcon), so
// the host knows the frame is complete, then halt for good. Interrupts are
// off since the entry, so nothing wakes the processor again.
//
// The panic test images (QUORVEL_CAPTURE_PANIC) fail a real index check
// instead of halting here, so that the image's own panic path runs: it must
// halt at once, with nothing more on COM1 and the screen as it was. The
// locked one takes the console lock first, as faulting code holding it would.
#include "src/pvh/anim/capture_hook.h"

#ifdef QUORVEL_CAPTURE
#include "arch/arch.h"
#ifdef QUORVEL_CAPTURE_PANIC
#include "src/main.h"
#endif

static constexpr uint16_t DEBUGCON_PORT = 0xE9; // QEMU's ISA debug console port
static constexpr uint8_t FRAME_DONE = 'F';

extern "C" {
volatile uint32_t capture_stop_frame = 0xFFFFFFFF;
}

void capture_frame_hook(uint32_t frame) {
    if (frame != capture_stop_frame) return;
    arch::outb(DEBUGCON_PORT, FRAME_DONE);
#ifdef QUORVEL_CAPTURE_PANIC
#ifdef QUORVEL_CAPTURE_PANIC_LOCKED
    CONSOLE.lock = 1;
#endif
    checked_index(frame, capture_stop_frame); // index == len: out of bounds
#endif
    arch::halt_forever();
}
#endif
