// The block cursor after "> ready": on for 32 ticks, off for 24.
#include "src/pvh/anim/phases.h"
#include "src/pvh/screen/layout.h"

static constexpr uint32_t CURSOR_PERIOD = 56; // ticks, 168 frames
static constexpr uint32_t CURSOR_ON = 32;

void draw_ready_cursor(uint32_t tick) {
    restore_rect(CURSOR_BOX.x, CURSOR_BOX.y, CURSOR_BOX.width, CURSOR_BOX.height);
    if (tick % CURSOR_PERIOD < CURSOR_ON)
        fill_rect(CURSOR.x, CURSOR.y, CURSOR.width, CURSOR.height, CURSOR_FILL);
}
