// The glowing disc: background field, violet halo, amber core, white-hot
// centre and a light ring near the rim, repainted whole every frame.
#include "src/pvh/anim/core_field.h"
#include "src/pvh/anim/phases.h"
#include "src/pvh/screen/layout.h"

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

// CORE_HALO is added in 80 steps, CORE_AMBER and CORE_HOT blended in 256ths.
static constexpr uint32_t HALO_STEPS = 80;
static constexpr uint32_t BLEND_ONE = 256;
static constexpr uint32_t CORE_RAMP = 512; // the inner half of the core is at full strength
// The ring: d^2 within 4600 +- 300, added colour in 110ths, fading as pulse rises.
static constexpr uint32_t RING_R2 = 4600;
static constexpr uint32_t RING_HALF_WIDTH = 300;
static constexpr uint32_t RING_STEPS = 110;
static constexpr uint32_t CHANNEL_MAX = 255;

struct CoreFrame {
    uint32_t glow, core_r2, halo_r2, hot_r2, ring_strength;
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

// What the layers do at one squared distance, the same for every pixel that
// shares it: the divisions by the zone sizes are made once per distance that
// occurs in the disc (1444 of them), not once per pixel. Colours are held in
// the lanes of gfx/surface.h (spread), so that one multiplication weighs the
// three channels of a blend.
struct Layers {
    uint64_t halo;                // added first
    uint32_t core_keep, hot_keep; // 256 - weight: 256 leaves the pixel as it is
    uint64_t core_add, hot_add;   // floor(T * weight / 256) per channel
    uint64_t ring;                // added last
};

static uint64_t lanes(Color c) {
    return spread(pack_opaque(c));
}

static uint64_t scaled(Color c, uint32_t w, uint32_t steps) {
    return lanes(Color{static_cast<uint8_t>(c.r * w / steps), static_cast<uint8_t>(c.g * w / steps),
                       static_cast<uint8_t>(c.b * w / steps)});
}

static Layers layers_at(uint32_t d2, const CoreFrame& f) {
    Layers l{0, BLEND_ONE, BLEND_ONE, 0, 0, 0};
    if (d2 < f.halo_r2)
        l.halo = scaled(CORE_HALO, HALO_STEPS * (f.halo_r2 - d2) / f.halo_r2, HALO_STEPS);
    if (d2 < f.core_r2) {
        const uint32_t a =
            min_u32(BLEND_ONE, CORE_RAMP * (f.core_r2 - d2) / f.core_r2) * f.glow / BLEND_ONE;
        l.core_keep = BLEND_ONE - a;
        l.core_add = scaled(CORE_AMBER, a, BLEND_ONE);
    }
    if (d2 < f.hot_r2) {
        const uint32_t q =
            min_u32(BLEND_ONE, BLEND_ONE * (f.hot_r2 - d2) / f.hot_r2 * f.glow / CHANNEL_MAX);
        l.hot_keep = BLEND_ONE - q;
        l.hot_add = scaled(CORE_HOT, q, BLEND_ONE);
    }
    const uint32_t e = d2 > RING_R2 ? d2 - RING_R2 : RING_R2 - d2;
    if (e < RING_HALF_WIDTH)
        l.ring = scaled(CORE_RING, (RING_HALF_WIDTH - e) * f.ring_strength / RING_HALF_WIDTH,
                        RING_STEPS);
    return l;
}

// Each channel becomes floor(c (256 - a) / 256) + floor(T a / 256). The
// channels stay below 256 here (field plus halo peaks at 248), so a product
// with the keep stays inside its lane.
static uint64_t mix_256(uint64_t c, uint32_t keep, uint64_t add) {
    return (c * keep >> 8 & LANE_MASK) + add;
}

// Halo, core, hot centre and ring over the field, in that order; the ring can
// lift a channel to 365, and bit 8 of a lane then clamps it to 255.
static uint32_t core_pixel(uint32_t field, const Layers& l) {
    uint64_t c = spread(field) + l.halo;
    c = mix_256(c, l.core_keep, l.core_add);
    c = mix_256(c, l.hot_keep, l.hot_add) + l.ring;
    const uint64_t over = c >> 8 & LANE_ONES;
    return gather((c | over * CHANNEL_MAX) & LANE_MASK) | 0xFF000000u;
}

static_assert(CORE_CENTER.x - DISC_HALF_ROWS >= CORE_BOX.x &&
                  CORE_CENTER.y - DISC_HALF_ROWS >= CORE_BOX.y &&
                  CORE_CENTER.x + DISC_HALF_ROWS < CORE_BOX.x + CORE_BOX.width &&
                  CORE_CENTER.y + DISC_HALF_ROWS < CORE_BOX.y + CORE_BOX.height,
              "the disc lies inside the star-free CORE_BOX");

static uint32_t* disc_row(uint32_t i) {
    const int32_t w = static_cast<int32_t>(DISC_FIELD.half_width[i]);
    return pixel_at(FRAMEBUFFER_BASE, CORE_CENTER.x - w, CORE_CENTER.y + i - DISC_HALF_ROWS);
}

// Row by row, each left to right, the order of DISC_FIELD's pixels; every
// value goes to the cache as well. The layer table (about 58 KB) lives only
// while a disc is computed, one frame in three.
static void compute_disc(CoreCache& cache, uint32_t pulse, uint32_t surge) {
    const CoreFrame f = core_frame(pulse, surge);
    Layers at[DISC_DISTANCES];
    for (uint32_t r = 0; r < DISC_DISTANCES; ++r) at[r] = layers_at(DISC_DISTANCE.value[r], f);
    const uint32_t* field = DISC_FIELD.pixel;
    uint32_t* kept = cache.pixel;
    for (uint32_t i = 0; i < DISC_ROWS; ++i) {
        const int32_t dy = static_cast<int32_t>(i) - static_cast<int32_t>(DISC_HALF_ROWS);
        const int32_t w = static_cast<int32_t>(DISC_FIELD.half_width[i]);
        uint32_t* p = disc_row(i);
        for (int32_t dx = -w; dx <= w; ++dx)
            *p++ = *kept++ = core_pixel(*field++, at[DISC_DISTANCE.rank[dx * dx + dy * dy]]);
    }
    cache.valid = true;
    cache.pulse = pulse;
    cache.surge = surge;
}

// Two pixels per 8-byte store, left to right, and the last pixel alone: a row
// is 2 w + 1 pixels long. __builtin_memcpy claims no alignment (rows and their
// cached values start on either parity).
static void store_disc(const CoreCache& cache) {
    const uint32_t* kept = cache.pixel;
    for (uint32_t i = 0; i < DISC_ROWS; ++i) {
        const uint32_t n = 2 * DISC_FIELD.half_width[i] + 1;
        uint32_t* p = disc_row(i);
        uint32_t k = 0;
        for (; k + 1 < n; k += 2) __builtin_memcpy(p + k, kept + k, sizeof(uint64_t));
        p[k] = kept[k];
        kept += n;
    }
}

void draw_core(CoreCache& cache, uint32_t pulse, uint32_t surge) {
    if (cache.valid && cache.pulse == pulse && cache.surge == surge)
        store_disc(cache);
    else
        compute_disc(cache, pulse, surge);
}
