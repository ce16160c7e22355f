// The glowing disc: background field, violet halo, amber core, white-hot
// centre and a light ring near the rim. Every disc pixel holds its value for
// the frame's (pulse, surge) once the repaint is done; only those that do not
// hold it already are stored.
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

// The divisions by the zone sizes are made once per distance that occurs in
// the disc (DISC_DISTANCES of them), not once per pixel. A distance's four
// weights decide its layers; they are kept packed in one word, so that a
// distance whose weights stay the same is known by one comparison.
struct Weights {
    uint32_t halo, core, hot, ring; // q of the halo, a of the core, q of the hot centre, w
};

static constexpr uint32_t WEIGHT_BITS = 16;

static uint64_t packed(const Weights& w) {
    return uint64_t{w.halo} | uint64_t{w.core} << WEIGHT_BITS | uint64_t{w.hot} << 2 * WEIGHT_BITS |
           uint64_t{w.ring} << 3 * WEIGHT_BITS;
}

static Weights weights_at(uint32_t d2, const CoreFrame& f) {
    Weights w{0, 0, 0, 0};
    if (d2 < f.halo_r2) w.halo = HALO_STEPS * (f.halo_r2 - d2) / f.halo_r2;
    if (d2 < f.core_r2)
        w.core = min_u32(BLEND_ONE, CORE_RAMP * (f.core_r2 - d2) / f.core_r2) * f.glow / BLEND_ONE;
    if (d2 < f.hot_r2)
        w.hot = min_u32(BLEND_ONE, BLEND_ONE * (f.hot_r2 - d2) / f.hot_r2 * f.glow / CHANNEL_MAX);
    const uint32_t e = d2 > RING_R2 ? d2 - RING_R2 : RING_R2 - d2;
    if (e < RING_HALF_WIDTH) w.ring = (RING_HALF_WIDTH - e) * f.ring_strength / RING_HALF_WIDTH;
    return w;
}

struct Layers {
    uint64_t halo;                // added first
    uint32_t core_keep, hot_keep; // 256 - weight: 256 leaves the pixel as it is
    uint64_t core_add, hot_add;   // floor(T * weight / 256) per channel
    uint64_t ring;                // added last
};

// floor(channel * w / steps) for each channel, straight into the lanes
// spread() would put them in (R at bit 0, B at 16, G at 32).
static uint64_t scaled(Color c, uint32_t w, uint32_t steps) {
    return uint64_t{static_cast<uint8_t>(c.r * w / steps)} |
           uint64_t{static_cast<uint8_t>(c.b * w / steps)} << 16 |
           uint64_t{static_cast<uint8_t>(c.g * w / steps)} << 32;
}
static_assert(spread(0x00332211u) == (0x11ull | 0x33ull << 16 | 0x22ull << 32),
              "scaled() fills the lanes of spread()");

static Layers layers_of(const Weights& w) {
    return Layers{scaled(CORE_HALO, w.halo, HALO_STEPS),
                  BLEND_ONE - w.core,
                  BLEND_ONE - w.hot,
                  scaled(CORE_AMBER, w.core, BLEND_ONE),
                  scaled(CORE_HOT, w.hot, BLEND_ONE),
                  scaled(CORE_RING, w.ring, RING_STEPS)};
}

// Each channel becomes floor(c (256 - a) / 256) + floor(T a / 256). The
// channels stay below 256 here (field plus halo peaks at 248), so a product
// with the keep stays inside its lane.
static uint64_t mix_256(uint64_t c, uint32_t keep, uint64_t add) {
    return (c * keep >> 8 & LANE_MASK) + add;
}

// Halo, core, hot centre and ring over the field, in that order; the ring can
// lift a channel to 365, and bit 8 of a lane then clamps it to 255. Without
// the ring no channel passes 255. A layer of weight 0 leaves the pixel as it
// is, so each distance's pixels take only the steps its layers need.
template <bool CORE, bool HOT, bool RING>
static uint32_t core_pixel(uint32_t field, const Layers& l) {
    uint64_t c = spread(field) + l.halo;
    if (CORE) c = mix_256(c, l.core_keep, l.core_add);
    if (HOT) c = mix_256(c, l.hot_keep, l.hot_add);
    if (RING) {
        c += l.ring;
        c = (c | (c >> 8 & LANE_ONES) * CHANNEL_MAX) & LANE_MASK;
    }
    return gather(c) | 0xFF000000u;
}

// The pixels of one distance, onto the screen and into the cache.
template <bool CORE, bool HOT, bool RING>
static void paint_distance(uint32_t rank, const Layers& l, uint32_t* kept) {
    uint32_t* const origin =
        pixel_at(FRAMEBUFFER_BASE, CORE_CENTER.x - DISC_HALF_ROWS, CORE_CENTER.y - DISC_HALF_ROWS);
    const uint32_t* e = DISC_BY_DISTANCE.entry + DISC_BY_DISTANCE.start[rank];
    const uint32_t* const end = DISC_BY_DISTANCE.entry + DISC_BY_DISTANCE.start[rank + 1];
    for (; e < end; ++e) {
        const uint32_t index = *e >> DISC_OFFSET_BITS;
        origin[*e & DISC_OFFSET_MASK] = kept[index] =
            core_pixel<CORE, HOT, RING>(DISC_FIELD.pixel[index], l);
    }
}

using PaintDistance = void (*)(uint32_t, const Layers&, uint32_t*);
static constexpr PaintDistance PAINT_DISTANCE[8] = {
    paint_distance<false, false, false>, paint_distance<true, false, false>,
    paint_distance<false, true, false>,  paint_distance<true, true, false>,
    paint_distance<false, false, true>,  paint_distance<true, false, true>,
    paint_distance<false, true, true>,   paint_distance<true, true, true>};

static_assert(CORE_CENTER.x - DISC_HALF_ROWS >= CORE_BOX.x &&
                  CORE_CENTER.y - DISC_HALF_ROWS >= CORE_BOX.y &&
                  CORE_CENTER.x + DISC_HALF_ROWS < CORE_BOX.x + CORE_BOX.width &&
                  CORE_CENTER.y + DISC_HALF_ROWS < CORE_BOX.y + CORE_BOX.height,
              "the disc lies inside the star-free CORE_BOX");

// Every distance's weights for the pair, and the pixels of each distance
// whose weights differ from the kept ones (all of them when nothing is kept),
// onto the screen and into the cache. A distance that keeps its weights keeps
// every one of its pixels.
static void repaint_changed(CoreCache& cache, uint32_t pulse, uint32_t surge) {
    const CoreFrame f = core_frame(pulse, surge);
    for (uint32_t r = 0; r < DISC_DISTANCES; ++r) {
        const Weights w = weights_at(DISC_DISTANCE.value[r], f);
        const uint64_t key = packed(w);
        if (cache.valid && key == cache.weights[r]) continue;
        cache.weights[r] = key;
        PAINT_DISTANCE[(w.core != 0) | (w.hot != 0) << 1 | (w.ring != 0) << 2](r, layers_of(w),
                                                                               cache.pixel);
    }
    cache.pulse = pulse;
    cache.surge = surge;
}

static int32_t row_half_width(int32_t dy) {
    return static_cast<int32_t>(DISC_FIELD.half_width[dy + int32_t(DISC_HALF_ROWS)]);
}

// The kept value of every disc pixel of the comet dot's footprint.
static void repaint_dot(const CoreCache& cache, CometDot d) {
    for (int32_t dy = -d.reach; dy <= d.reach; ++dy) {
        const int32_t ry = d.y + dy - int32_t(CORE_CENTER.y);
        if (ry < -int32_t(DISC_HALF_ROWS) || ry > int32_t(DISC_HALF_ROWS)) continue;
        const int32_t w = row_half_width(ry);
        const uint32_t first = DISC_FIELD.first[ry + int32_t(DISC_HALF_ROWS)];
        for (int32_t dx = -d.reach; dx <= d.reach; ++dx) {
            const int32_t rx = d.x + dx - int32_t(CORE_CENTER.x);
            if (dx * dx + dy * dy > d.reach * d.reach || rx < -w || rx > w) continue;
            *pixel_at(FRAMEBUFFER_BASE, uint32_t(d.x + dx), uint32_t(d.y + dy)) =
                cache.pixel[first + uint32_t(rx + w)];
        }
    }
}

// The kept values of the disc's part of the rows first .. end - 1, two
// pixels per 8-byte store and the last one alone (a row is 2 w + 1 pixels
// long). __builtin_memcpy claims no alignment.
static void repaint_rows(const CoreCache& cache, RowSpan rows) {
    const uint32_t top = CORE_CENTER.y - DISC_HALF_ROWS;
    for (uint32_t y = rows.first < top ? top : rows.first; y < rows.end && y - top < DISC_ROWS;
         ++y) {
        const uint32_t i = y - top, w = DISC_FIELD.half_width[i], n = 2 * w + 1;
        uint32_t* p = pixel_at(FRAMEBUFFER_BASE, CORE_CENTER.x - w, y);
        const uint32_t* kept = cache.pixel + DISC_FIELD.first[i];
        uint32_t k = 0;
        for (; k + 1 < n; k += 2) __builtin_memcpy(p + k, kept + k, sizeof(uint64_t));
        p[k] = kept[k];
    }
}

void draw_core(CoreCache& cache, uint32_t frame, uint32_t scan_row, uint32_t pulse,
               uint32_t surge) {
    if (!cache.valid || cache.pulse != pulse || cache.surge != surge)
        repaint_changed(cache, pulse, surge);
    if (cache.valid) {
        for (uint32_t i = 0; i < COMET_DOTS; ++i)
            repaint_dot(cache, comet_dot(cache.comet_frame, i));
        repaint_rows(cache, erase_rows(cache.band_row));
    }
    cache.valid = true;
    cache.comet_frame = frame;
    cache.band_row = scan_row;
}
