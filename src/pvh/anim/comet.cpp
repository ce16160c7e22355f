// Seven dots on the core's ring: a bright head and a fading tail. The disc
// repaint wipes last frame's comet inside the disc; the few footprint pixels
// beyond it on the diagonals keep their colour until the scan band's erase
// passes, a faint residue left on purpose.
#include "src/pvh/anim/animation.h"
#include "src/pvh/anim/phases.h"
#include "src/pvh/screen/layout.h"

static constexpr int32_t COMET_ORBIT = 68;
static constexpr uint32_t COMET_STEP = 2;    // angle steps per frame: a turn in 128 frames
static constexpr uint32_t COMET_SPACING = 4; // angle steps between neighbouring dots
static constexpr uint32_t COMET_ALPHA_HEAD = 235;
static constexpr uint32_t COMET_ALPHA_FADE = 32; // alpha lost per dot down the tail
static constexpr int32_t HEAD_REACH = 2;         // footprint dx^2 + dy^2 <= 4: 13 pixels
static constexpr int32_t TAIL_REACH = 1;         // dx^2 + dy^2 <= 1: a plus of 5

static void blend_if_on_screen(int32_t x, int32_t y, Color c, uint32_t a) {
    if (x < 0 || y < 0 || x >= int32_t{SCREEN_WIDTH} || y >= int32_t{SCREEN_HEIGHT}) return;
    blend_coverage(static_cast<uint32_t>(x), static_cast<uint32_t>(y), c, static_cast<uint8_t>(a));
}

static void draw_dot(int32_t cx, int32_t cy, int32_t reach, Color c, uint32_t alpha) {
    for (int32_t dy = -reach; dy <= reach; ++dy)
        for (int32_t dx = -reach; dx <= reach; ++dx) {
            const int32_t d2 = dx * dx + dy * dy;
            if (d2 > reach * reach) continue;
            blend_if_on_screen(cx + dx, cy + dy, c, d2 == 0 ? alpha : alpha / 2);
        }
}

CometDot comet_dot(uint32_t frame, uint32_t i) {
    // Unsigned wrap keeps the low 8 bits right across frame's wrap.
    const uint32_t theta = (COMET_STEP * frame - COMET_SPACING * i) & ANGLE_MASK;
    return CometDot{int32_t{CORE_CENTER.x} + wave_offset(theta + QUARTER_TURN, COMET_ORBIT),
                    int32_t{CORE_CENTER.y} + wave_offset(theta, COMET_ORBIT),
                    i == 0 ? HEAD_REACH : TAIL_REACH};
}

void draw_comet(uint32_t frame) {
    for (uint32_t i = 0; i < COMET_DOTS; ++i) {
        const CometDot d = comet_dot(frame, i);
        draw_dot(d.x, d.y, d.reach, i == 0 ? COMET_HEAD : COMET_TAIL,
                 COMET_ALPHA_HEAD - COMET_ALPHA_FADE * i);
    }
}
