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
static_assert(RING_COLOR.g == RING_STEPS);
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

static void add_halo(Rgb& c, uint32_t d2, const CoreFrame& f) {
    if (d2 >= f.halo_r2) return;
    const uint32_t q = HALO_STEPS * (f.halo_r2 - d2) / f.halo_r2;
    c.r += HALO_COLOR.r * q / HALO_STEPS;
    c.g += HALO_COLOR.g * q / HALO_STEPS;
    c.b += HALO_COLOR.b * q / HALO_STEPS;
}

// Each channel becomes floor(c (256 - a) / 256) + floor(T a / 256).
static void mix_256(Rgb& c, Color target, uint32_t a) {
    c.r = c.r * (BLEND_ONE - a) / BLEND_ONE + target.r * a / BLEND_ONE;
    c.g = c.g * (BLEND_ONE - a) / BLEND_ONE + target.g * a / BLEND_ONE;
    c.b = c.b * (BLEND_ONE - a) / BLEND_ONE + target.b * a / BLEND_ONE;
}

static void blend_core(Rgb& c, uint32_t d2, const CoreFrame& f) {
    if (d2 >= f.core_r2) return;
    const uint32_t q = min_u32(BLEND_ONE, CORE_RAMP * (f.core_r2 - d2) / f.core_r2);
    mix_256(c, CORE_COLOR, q * f.glow / BLEND_ONE);
}

static void blend_hot(Rgb& c, uint32_t d2, const CoreFrame& f) {
    if (d2 >= f.hot_r2) return;
    const uint32_t ramp = BLEND_ONE * (f.hot_r2 - d2) / f.hot_r2;
    mix_256(c, HOT_COLOR, min_u32(BLEND_ONE, ramp * f.glow / CHANNEL_MAX));
}

static void add_ring(Rgb& c, uint32_t d2, const CoreFrame& f) {
    const uint32_t e = d2 > RING_R2 ? d2 - RING_R2 : RING_R2 - d2;
    if (e >= RING_HALF_WIDTH) return;
    const uint32_t w = (RING_HALF_WIDTH - e) * f.ring_strength / RING_HALF_WIDTH;
    c.r += RING_COLOR.r * w / RING_STEPS;
    c.g += w; // RING_COLOR.g equals RING_STEPS
    c.b += RING_COLOR.b * w / RING_STEPS;
}

static uint32_t core_pixel(Color field, uint32_t d2, const CoreFrame& f) {
    Rgb c{field.r, field.g, field.b};
    add_halo(c, d2, f);
    blend_core(c, d2, f);
    blend_hot(c, d2, f);
    add_ring(c, d2, f);
    return min_u32(c.r, CHANNEL_MAX) | min_u32(c.g, CHANNEL_MAX) << 8 |
           min_u32(c.b, CHANNEL_MAX) << 16 | 0xFF000000u;
}

void draw_core(uint32_t pulse, uint32_t surge) {
    const CoreFrame f = core_frame(pulse, surge);
    // The scan box (CORE_BOX, 190 +- 75 by 258 +- 75) holds the whole disc.
    for (uint32_t y = CORE_BOX.y; y < CORE_BOX.y + CORE_BOX.height; ++y) {
        const uint32_t dy = y > CORE_CENTER.y ? y - CORE_CENTER.y : CORE_CENTER.y - y;
        if (dy * dy > DISC_R2) continue;
        const BackgroundRow row = background_row(y);
        uint32_t* p = pixel_at(FRAMEBUFFER_BASE, 0, y);
        for (uint32_t x = CORE_BOX.x; x < CORE_BOX.x + CORE_BOX.width; ++x) {
            const uint32_t dx = x > CORE_CENTER.x ? x - CORE_CENTER.x : CORE_CENTER.x - x;
            const uint32_t d2 = dx * dx + dy * dy;
            if (d2 <= DISC_R2) p[x] = core_pixel(background_color_in_row(row, x), d2, f);
        }
    }
}
