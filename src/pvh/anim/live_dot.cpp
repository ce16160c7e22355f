// The green status dot left of "LIVE": three rings, brightening and dimming
// every 60 ticks.
#include "src/pvh/anim/phases.h"
#include "src/pvh/screen/layout.h"

static constexpr uint32_t LIVE_PERIOD = 60; // ticks, 180 frames
static constexpr uint32_t LIVE_HALF = 30;
static constexpr uint32_t LIVE_MIN = 90; // L runs 90..255
static constexpr uint32_t LIVE_SWING = 165;
static constexpr int32_t LIVE_REACH = 3; // the 7 x 7 square around the centre
// Squared distances bounding the full, three-quarter and half rings; r >= 10
// stays untouched, which keeps the star at (458, 17) in view.
static constexpr int32_t RING_FULL = 2;
static constexpr int32_t RING_THREE_QUARTERS = 5;
static constexpr int32_t RING_HALF = 10;

static uint32_t live_level(uint32_t tick) {
    const uint32_t m = tick % LIVE_PERIOD;
    const uint32_t v = m < LIVE_HALF ? m : LIVE_PERIOD - m;
    return LIVE_MIN + LIVE_SWING * v / LIVE_HALF;
}

static uint32_t ring_alpha(int32_t r, uint32_t level) {
    if (r < RING_FULL) return level;
    if (r < RING_THREE_QUARTERS) return 3 * level / 4;
    return level / 2;
}

static void draw_at_level(uint32_t level) {
    restore_rect(LIVE_DOT_BOX.x, LIVE_DOT_BOX.y, LIVE_DOT_BOX.width, LIVE_DOT_BOX.height);
    for (int32_t dy = -LIVE_REACH; dy <= LIVE_REACH; ++dy)
        for (int32_t dx = -LIVE_REACH; dx <= LIVE_REACH; ++dx) {
            const int32_t r = dx * dx + dy * dy;
            if (r >= RING_HALF) continue;
            blend_coverage(static_cast<uint32_t>(int32_t{LIVE_DOT_CENTER.x} + dx),
                           static_cast<uint32_t>(int32_t{LIVE_DOT_CENTER.y} + dy), LIVE_DOT,
                           static_cast<uint8_t>(ring_alpha(r, level)));
        }
}

void draw_live_dot(uint32_t tick) {
    draw_at_level(live_level(tick));
}

void draw_live_dot(LiveDotKept& kept, uint32_t tick, uint32_t erase_row) {
    const uint32_t level = live_level(tick);
    const RowSpan erased = erase_rows(erase_row);
    const bool crossed =
        erased.first < LIVE_DOT_BOX.y + LIVE_DOT_BOX.height && erased.end > LIVE_DOT_BOX.y;
    if (kept.valid && kept.level == level && !crossed) return;
    draw_at_level(level);
    kept.valid = true;
    kept.level = level;
}
