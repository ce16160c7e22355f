// Seven dots on the core's ring: a bright head and a fading tail. The disc
// repaint wipes last frame's comet inside the disc; the few footprint pixels
// beyond it on the diagonals keep their colour until the scan band's erase
// passes, a faint residue left on purpose.
#include "src/pvh/anim/animation.h"
#include "src/pvh/anim/dots.h"
#include "src/pvh/anim/phases.h"
#include "src/pvh/screen/layout.h"

static constexpr int32_t COMET_ORBIT = 68;
static constexpr uint32_t COMET_STEP = 2;    // angle steps per frame: a turn in 128 frames
static constexpr uint32_t COMET_SPACING = 4; // angle steps between neighbouring dots
static constexpr uint32_t COMET_ALPHA_HEAD = 235;
static constexpr uint32_t COMET_ALPHA_FADE = 32; // alpha lost per dot down the tail
static constexpr int32_t HEAD_REACH = 2;         // footprint dx^2 + dy^2 <= 4: 13 pixels
static constexpr int32_t TAIL_REACH = 1;         // dx^2 + dy^2 <= 1: a plus of 5

// Neither offset along the orbit exceeds COMET_ORBIT (|wave| <= 1024), so
// every footprint pixel of every frame lies on the screen: the edge test of
// each pixel holds at compile time.
static_assert(int32_t{CORE_CENTER.x} - COMET_ORBIT - HEAD_REACH >= 0 &&
              int32_t{CORE_CENTER.x} + COMET_ORBIT + HEAD_REACH < int32_t{SCREEN_WIDTH} &&
              int32_t{CORE_CENTER.y} - COMET_ORBIT - HEAD_REACH >= 0 &&
              int32_t{CORE_CENTER.y} + COMET_ORBIT + HEAD_REACH < int32_t{SCREEN_HEIGHT});

static constexpr uint64_t HEAD_LANES = tint_lanes(pack_opaque(COMET_HEAD));
static constexpr uint64_t TAIL_LANES = tint_lanes(pack_opaque(COMET_TAIL));

CometDot comet_dot(uint32_t frame, uint32_t i) {
    // Unsigned wrap keeps the low 8 bits right across frame's wrap.
    const uint32_t theta = (COMET_STEP * frame - COMET_SPACING * i) & ANGLE_MASK;
    return CometDot{int32_t{CORE_CENTER.x} + wave_offset(theta + QUARTER_TURN, COMET_ORBIT),
                    int32_t{CORE_CENTER.y} + wave_offset(theta, COMET_ORBIT),
                    i == 0 ? HEAD_REACH : TAIL_REACH};
}

void draw_comet(uint32_t frame) {
    static_assert(HEAD_REACH == 2 && TAIL_REACH == 1, "the footprints drawn below");
    for (uint32_t i = 0; i < COMET_DOTS; ++i) {
        const CometDot d = comet_dot(frame, i);
        uint32_t* c =
            pixel_at(FRAMEBUFFER_BASE, static_cast<uint32_t>(d.x), static_cast<uint32_t>(d.y));
        const uint32_t alpha = COMET_ALPHA_HEAD - COMET_ALPHA_FADE * i;
        const uint64_t lanes = i == 0 ? HEAD_LANES : TAIL_LANES;
        const Tint centre = tint_of_lanes(lanes, alpha), rim = tint_of_lanes(lanes, alpha / 2);
        // The centre at the dot's alpha, the rest of the footprint at half.
        if (i == 0)
            blend_disc_2(c, centre, rim, rim);
        else
            blend_plus(c, centre, rim);
    }
}
