// The glowing disc: background field, violet halo, amber core, white-hot
// centre and a light ring near the rim, recomputed whole every frame.
#include "src/pvh/anim/phases.h"
#include "src/pvh/screen/background.h"
#include "src/pvh/screen/layout.h"

static constexpr uint32_t DISC_R2 = 5000; // radius about 70.7

// core_glow = min(255, 215 + 40 pulse / 60 + 40 surge / 100).
static constexpr uint32_t GLOW_BASE = 215;
static constexpr uint32_t GLOW_SWING = 40;
static constexpr uint32_t PULSE_MAX = 60;
static constexpr uint32_t SURGE_MAX = 100;
// Zone sizes in squared pixels: the core and the halo breathe with pulse
// (shared term 1100 pulse / 60) and swell with surge.
static constexpr uint32_t CORE_R2_BASE = 2500;
static constexpr uint32_t CORE_R2_PER_SURGE = 9;
static constexpr uint32_t HALO_R2_BASE = 3900;
static constexpr uint32_t HALO_R2_PER_SURGE = 5;
static constexpr uint32_t HALO_R2_MAX = DISC_R2;
static constexpr uint32_t ZONE_PULSE_SWING = 1100;
static constexpr uint32_t HOT_R2_DIVISOR = 3;

static constexpr Color HALO_COLOR = {70, 36, 130}; // added, in 80 steps
static constexpr uint32_t HALO_STEPS = 80;
static constexpr Color CORE_COLOR = {255, 190, 70}; // blended in 256ths
static constexpr Color HOT_COLOR = {255, 246, 216};
static constexpr uint32_t BLEND_ONE = 256;
static constexpr uint32_t CORE_RAMP = 512; // the inner half of the core is at full strength
// The ring: d^2 within 4600 +- 300, added colour in 110ths, fading as pulse rises.
static constexpr uint32_t RING_R2 = 4600;
static constexpr uint32_t RING_HALF_WIDTH = 300;
static constexpr Color RING_COLOR = {70, 110, 96};
static constexpr uint32_t RING_STEPS = 110;
static constexpr uint32_t CHANNEL_MAX = 255;

struct CoreFrame {
    uint32_t glow, core_r2, halo_r2, hot_r2, ring_strength;
};

struct Rgb {
    uint32_t r, g, b;
};

static uint32_t min_u32(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

static CoreFrame core_frame(uint32_t pulse, uint32_t surge) {
    const uint32_t glow =
        GLOW_BASE + GLOW_SWING * pulse / PULSE_MAX + GLOW_SWING * surge / SURGE_MAX;
    const uint32_t s = ZONE_PULSE_SWING * pulse / PULSE_MAX;
    const uint32_t core_r2 = CORE_R2_BASE + s + CORE_R2_PER_SURGE * surge;
    return CoreFrame{min_u32(CHANNEL_MAX, glow), core_r2,
                     min_u32(HALO_R2_MAX, HALO_R2_BASE + s + HALO_R2_PER_SURGE * surge),
                     core_r2 / HOT_R2_DIVISOR, RING_STEPS - pulse};
}

// What the layers do at one squared distance, the same for the up to four
// pixels (190 +- dx, 258 +- dy) that share it: the divisions by the zone
// sizes are made once for all of them.
struct Layers {
    Rgb halo;        // added
    uint32_t core_a; // weight of the core colour in 256ths; 0 leaves the pixel
    uint32_t hot_q;  // weight of the hot colour in 256ths
    Rgb ring;        // added
};

static Rgb scaled(Color c, uint32_t w, uint32_t steps) {
    return Rgb{c.r * w / steps, c.g * w / steps, c.b * w / steps};
}

static Layers layers_at(uint32_t d2, const CoreFrame& f) {
    Layers l{};
    if (d2 < f.halo_r2)
        l.halo = scaled(HALO_COLOR, HALO_STEPS * (f.halo_r2 - d2) / f.halo_r2, HALO_STEPS);
    if (d2 < f.core_r2)
        l.core_a =
            min_u32(BLEND_ONE, CORE_RAMP * (f.core_r2 - d2) / f.core_r2) * f.glow / BLEND_ONE;
    if (d2 < f.hot_r2)
        l.hot_q = min_u32(BLEND_ONE, BLEND_ONE * (f.hot_r2 - d2) / f.hot_r2 * f.glow / CHANNEL_MAX);
    const uint32_t e = d2 > RING_R2 ? d2 - RING_R2 : RING_R2 - d2;
    if (e < RING_HALF_WIDTH)
        l.ring = scaled(RING_COLOR, (RING_HALF_WIDTH - e) * f.ring_strength / RING_HALF_WIDTH,
                        RING_STEPS);
    return l;
}

// Each channel becomes floor(c (256 - a) / 256) + floor(T a / 256); a = 0
// leaves it as it is.
static void mix_256(Rgb& c, Color target, uint32_t a) {
    c.r = c.r * (BLEND_ONE - a) / BLEND_ONE + target.r * a / BLEND_ONE;
    c.g = c.g * (BLEND_ONE - a) / BLEND_ONE + target.g * a / BLEND_ONE;
    c.b = c.b * (BLEND_ONE - a) / BLEND_ONE + target.b * a / BLEND_ONE;
}

// Halo, core, hot centre and ring over the field, in that order.
static uint32_t core_pixel(Color field, const Layers& l) {
    Rgb c{field.r + l.halo.r, field.g + l.halo.g, field.b + l.halo.b};
    if (l.core_a != 0) mix_256(c, CORE_COLOR, l.core_a);
    if (l.hot_q != 0) mix_256(c, HOT_COLOR, l.hot_q);
    c = Rgb{c.r + l.ring.r, c.g + l.ring.g, c.b + l.ring.b};
    return min_u32(c.r, CHANNEL_MAX) | min_u32(c.g, CHANNEL_MAX) << 8 |
           min_u32(c.b, CHANNEL_MAX) << 16 | 0xFF000000u;
}

// Rows 258 - dy and 258 + dy (one row for dy = 0), columns 190 +- dx.
static void draw_row_pair(uint32_t dy, const CoreFrame& f) {
    const uint32_t ys[2] = {CORE_CENTER.y - dy, CORE_CENTER.y + dy};
    const BackgroundRow rows[2] = {background_row(ys[0]), background_row(ys[1])};
    for (uint32_t dx = 0; dx * dx + dy * dy <= DISC_R2; ++dx) {
        const Layers l = layers_at(dx * dx + dy * dy, f);
        const uint32_t xs[2] = {CORE_CENTER.x - dx, CORE_CENTER.x + dx};
        for (uint32_t i = 0; i < (dy == 0 ? 1u : 2u); ++i)
            for (uint32_t j = 0; j < (dx == 0 ? 1u : 2u); ++j)
                *pixel_at(FRAMEBUFFER_BASE, xs[j], ys[i]) =
                    core_pixel(background_color_in_row(rows[i], xs[j]), l);
    }
}

// The disc's radius is below 71, so it lies inside the star-free CORE_BOX.
static_assert(71 * 71 > DISC_R2 && CORE_CENTER.x - 70 >= CORE_BOX.x &&
              CORE_CENTER.y - 70 >= CORE_BOX.y &&
              CORE_CENTER.x + 70 < CORE_BOX.x + CORE_BOX.width &&
              CORE_CENTER.y + 70 < CORE_BOX.y + CORE_BOX.height);

void draw_core(uint32_t pulse, uint32_t surge) {
    const CoreFrame f = core_frame(pulse, surge);
    for (uint32_t dy = 0; dy * dy <= DISC_R2; ++dy) draw_row_pair(dy, f);
}
