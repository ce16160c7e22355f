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
// No distance has these weights (a halo weight is at most 80): a key that
// matches nothing.
static constexpr uint64_t NO_WEIGHTS = ~uint64_t{0};

static uint64_t packed(const Weights& w) {
    return uint64_t{w.halo} | uint64_t{w.core} << WEIGHT_BITS | uint64_t{w.hot} << 2 * WEIGHT_BITS |
           uint64_t{w.ring} << 3 * WEIGHT_BITS;
}

// Each layer's weight at squared distance d2, for a d2 inside that layer
// (below its zone size, or within the ring's width).
static uint32_t halo_weight(uint32_t d2, const CoreFrame& f) {
    return HALO_STEPS * (f.halo_r2 - d2) / f.halo_r2;
}
static uint32_t core_weight(uint32_t d2, const CoreFrame& f) {
    return min_u32(BLEND_ONE, CORE_RAMP * (f.core_r2 - d2) / f.core_r2) * f.glow / BLEND_ONE;
}
static uint32_t hot_weight(uint32_t d2, const CoreFrame& f) {
    return min_u32(BLEND_ONE, BLEND_ONE * (f.hot_r2 - d2) / f.hot_r2 * f.glow / CHANNEL_MAX);
}
static uint32_t ring_weight(uint32_t d2, const CoreFrame& f) {
    const uint32_t e = d2 > RING_R2 ? d2 - RING_R2 : RING_R2 - d2;
    return (RING_HALF_WIDTH - e) * f.ring_strength / RING_HALF_WIDTH;
}

// floor(channel * w / steps) for each channel, straight into the lanes
// spread() would put them in (R at bit 0, B at 16, G at 32).
static constexpr uint64_t scaled(Color c, uint32_t w, uint32_t steps) {
    return uint64_t{static_cast<uint8_t>(c.r * w / steps)} |
           uint64_t{static_cast<uint8_t>(c.b * w / steps)} << 16 |
           uint64_t{static_cast<uint8_t>(c.g * w / steps)} << 32;
}
static_assert(spread(0x00332211u) == (0x11ull | 0x33ull << 16 | 0x22ull << 32),
              "scaled() fills the lanes of spread()");

// Each layer's colour at every weight it can take, in its lanes.
template <uint32_t WEIGHTS>
struct LayerLanes {
    uint64_t at[WEIGHTS];
};
template <uint32_t WEIGHTS>
static constexpr LayerLanes<WEIGHTS> layer_lanes(Color c, uint32_t steps) {
    LayerLanes<WEIGHTS> t{};
    for (uint32_t w = 0; w < WEIGHTS; ++w) t.at[w] = scaled(c, w, steps);
    return t;
}
static constexpr auto HALO_LANES = layer_lanes<HALO_STEPS + 1>(CORE_HALO, HALO_STEPS);
static constexpr auto AMBER_LANES = layer_lanes<BLEND_ONE>(CORE_AMBER, BLEND_ONE); // a <= 255
static constexpr auto HOT_LANES = layer_lanes<BLEND_ONE + 1>(CORE_HOT, BLEND_ONE);
static constexpr auto RING_LANES = layer_lanes<RING_STEPS + 1>(CORE_RING, RING_STEPS);

// The alpha byte rides in the lane above G until gather_opaque() brings it
// down to bits 24..31.
static constexpr uint64_t ALPHA_LANE = uint64_t{0xFF} << 48;
static constexpr uint64_t LANE_MASK_ALPHA = LANE_MASK | ALPHA_LANE;

// R | G << 8 | B << 16 | A << 24 from lanes R at 0, B at 16, G at 32 and A at
// 48 whose bits in between are clear.
static uint32_t gather_opaque(uint64_t c) {
    return static_cast<uint32_t>(c | c >> 24);
}

// The offset rides above the field's lanes, and one multiplication weighs
// the whole entry. What the offset puts into the product lies from bit 47 up,
// so after the shift by 8 it is at bit 39 and above: bit 7 of G's lane and
// everything beyond, which this mask clears. Bit 7 of G's lane is zero there
// anyway: before the core's blend no G channel reaches 128 (core_field.h).
static constexpr uint64_t MIX_MASK = LANE_MASK & ~(uint64_t{1} << 39);
static_assert(DISC_OFFSET_SHIFT - 8 == 39, "the offset's first bit lands on bit 7 of G's lane");

// A distance's layers prepared for its pixels: what is added before the
// core's blend, the blends' keeps, and what is added after the last blend
// (with the alpha byte).
struct Layers {
    uint64_t before;              // halo; with no core also the ring and the alpha
    uint32_t core_keep, hot_keep; // 256 - weight
    uint64_t core_add, hot_add;   // floor(T * weight / 256) per channel; the last one has alpha
};

// The ways a distance's pixels are painted: which layers change them.
enum class Paint { HALO, HALO_RING, CORE, CORE_RING, CORE_HOT };

// The hot centre lies well inside the ring's inner edge: no pixel takes both.
static_assert((CORE_R2_BASE + ZONE_PULSE_SWING + CORE_R2_PER_SURGE * SURGE_MAX) / HOT_R2_DIVISOR <
              RING_R2 - RING_HALF_WIDTH);

template <Paint HOW>
static Layers layers_of(const Weights& w) {
    const uint64_t halo = HALO_LANES.at[w.halo];
    if constexpr (HOW == Paint::HALO) {
        return Layers{halo + ALPHA_LANE, 0, 0, 0, 0};
    } else if constexpr (HOW == Paint::HALO_RING) {
        return Layers{halo + RING_LANES.at[w.ring] + ALPHA_LANE, 0, 0, 0, 0};
    } else if constexpr (HOW == Paint::CORE) {
        return Layers{halo, BLEND_ONE - w.core, 0, AMBER_LANES.at[w.core] + ALPHA_LANE, 0};
    } else if constexpr (HOW == Paint::CORE_RING) {
        return Layers{halo, BLEND_ONE - w.core, 0,
                      AMBER_LANES.at[w.core] + RING_LANES.at[w.ring] + ALPHA_LANE, 0};
    } else {
        static_assert(HOW == Paint::CORE_HOT);
        return Layers{halo, BLEND_ONE - w.core, BLEND_ONE - w.hot, AMBER_LANES.at[w.core],
                      HOT_LANES.at[w.hot] + ALPHA_LANE};
    }
}

// Each channel becomes floor(c (256 - a) / 256) + floor(T a / 256). The
// channels stay below 256 here (core_field.h), so a product with the keep
// stays inside its lane.
static uint64_t mix_256(uint64_t c, uint32_t keep, uint64_t add) {
    return (c * keep >> 8 & LANE_MASK) + add;
}

// A lane lifted past 255 by the ring (by the layers' bounds it could reach
// 365) clamps to 255 by its bit 8; the alpha lane is kept.
static uint64_t clamp_lanes(uint64_t c) {
    return (c | (c >> 8 & LANE_ONES) * CHANNEL_MAX) & LANE_MASK_ALPHA;
}

// The core's blend of the field and the halo, before its colour is added.
static uint64_t core_blend(uint64_t entry, const Layers& l) {
    return (entry + l.before) * l.core_keep >> 8 & MIX_MASK;
}

// One pixel from its entry: halo, core, hot centre and ring over the field,
// in that order. A layer of weight 0 leaves the pixel as it is, so each way
// takes only the steps its layers need; without the ring no channel passes
// 255.
template <Paint HOW>
static uint32_t core_pixel(uint64_t entry, const Layers& l) {
    uint64_t c;
    if constexpr (HOW == Paint::HALO || HOW == Paint::HALO_RING) {
        c = (entry & DISC_FIELD_LANES) + l.before;
    } else {
        c = core_blend(entry, l) + l.core_add;
        if constexpr (HOW == Paint::CORE_HOT) c = mix_256(c, l.hot_keep, l.hot_add);
    }
    if constexpr (HOW == Paint::HALO_RING || HOW == Paint::CORE_RING) c = clamp_lanes(c);
    return gather_opaque(c);
}

static uint32_t* disc_origin() {
    return pixel_at(FRAMEBUFFER_BASE, CORE_CENTER.x - DISC_HALF_ROWS,
                    CORE_CENTER.y - DISC_HALF_ROWS);
}

// The pixels of entries first .. end - 1, one distance's and not the
// centre's, onto the screen and into the cache (in the entries' order): the
// value of each from its entry. A distance's pixels come in fours. Inlined
// into the walk of the distances, so that the layers stay in registers.
template <typename Value>
[[gnu::always_inline]] inline void paint_run(uint32_t i, uint32_t end, uint32_t* kept,
                                             Value value) {
    uint32_t* const origin = disc_origin();
    const uint64_t* e = DISC_BY_DISTANCE.entry + i;
    const uint64_t* const stop = DISC_BY_DISTANCE.entry + end;
    uint32_t* k = kept + i;
    const auto paint = [&](uint32_t j) { origin[disc_offset(e[j])] = k[j] = value(e[j]); };
    do {
        paint(0);
        paint(1);
        paint(2);
        paint(3);
        e += DISC_PIXELS_PER_GROUP;
        k += DISC_PIXELS_PER_GROUP;
    } while (e != stop);
}
static_assert(DISC_PIXELS_PER_GROUP == 4);

static_assert(CORE_CENTER.x - DISC_HALF_ROWS >= CORE_BOX.x &&
                  CORE_CENTER.y - DISC_HALF_ROWS >= CORE_BOX.y &&
                  CORE_CENTER.x + DISC_HALF_ROWS < CORE_BOX.x + CORE_BOX.width &&
                  CORE_CENTER.y + DISC_HALF_ROWS < CORE_BOX.y + CORE_BOX.height,
              "the disc lies inside the star-free CORE_BOX");

// Where the layers reach for one pair, from the centre out: the hot centre
// (inside the core's full strength), the rest of the core's full strength,
// its ramp, the halo alone, and beyond the halo; the ring crosses the last
// three. Each zone is a run of distance ranks, the distances ascending.
enum class Zone { HOT, FULL, RAMP, HALO, OUTSIDE };

template <Zone Z, bool RING>
static Weights zone_weights(uint32_t d2, const CoreFrame& f) {
    Weights w{0, 0, 0, 0};
    if constexpr (Z != Zone::OUTSIDE) w.halo = halo_weight(d2, f);
    if constexpr (Z == Zone::HOT || Z == Zone::FULL) w.core = f.glow; // min(256, ...) is 256
    if constexpr (Z == Zone::RAMP) w.core = core_weight(d2, f);
    if constexpr (Z == Zone::HOT) w.hot = hot_weight(d2, f);
    if constexpr (RING) w.ring = ring_weight(d2, f);
    return w;
}

template <Zone Z, bool RING>
static constexpr Paint zone_paint() {
    if constexpr (Z == Zone::HOT) return Paint::CORE_HOT;
    if constexpr (Z == Zone::FULL || Z == Zone::RAMP) return RING ? Paint::CORE_RING : Paint::CORE;
    return RING ? Paint::HALO_RING : Paint::HALO;
}

// The ranks first .. end - 1 of one zone, all inside the ring or all outside
// it: each distance's weights, and the pixels of each distance whose weights
// differ from the kept ones (all of them when nothing is kept). A distance
// that keeps its weights keeps every one of its pixels.
// Whether every pixel of distance rank r takes one value. Each step of a
// pixel is monotone in each channel, so when the least and the greatest
// field of the distance (lane by lane) come out the same, every pixel does.
// At the core's full strength its blend keeps little of the field, so
// often they do; the hot centre's blend keeps even less. Elsewhere the
// field shows through and the test is not worth making.
template <Zone Z>
static bool uniform(uint32_t r, const Layers& l) {
    if constexpr (Z == Zone::FULL) {
        // What follows the core's blend adds one colour: equal blends are
        // equal pixels.
        return core_blend(DISC_SPAN.least[r], l) == core_blend(DISC_SPAN.most[r], l);
    } else if constexpr (Z == Zone::HOT) {
        return core_pixel<Paint::CORE_HOT>(DISC_SPAN.least[r], l) ==
               core_pixel<Paint::CORE_HOT>(DISC_SPAN.most[r], l);
    } else {
        return false;
    }
}

// The same way of painting without the ring's clamp.
static constexpr Paint unclamped(Paint how) {
    return how == Paint::HALO_RING ? Paint::HALO : how == Paint::CORE_RING ? Paint::CORE : how;
}

// Whether the ring can lift a lane of some pixel of distance rank r past
// 255: the sum before the clamp is monotone in each channel, so the
// greatest field of the distance (lane by lane) gives its greatest value.
// Without the ring no lane passes 255.
template <Paint HOW>
static bool passes_255(uint32_t r, const Layers& l) {
    uint64_t most = 0;
    if constexpr (HOW == Paint::HALO_RING) most = DISC_SPAN.most[r] + l.before;
    if constexpr (HOW == Paint::CORE_RING) most = core_blend(DISC_SPAN.most[r], l) + l.core_add;
    return (most >> 8 & LANE_ONES) != 0;
}

template <Zone Z, bool RING>
static void repaint_ranks(CoreCache& cache, const CoreFrame& frame, uint32_t first, uint32_t end) {
    constexpr Paint HOW = zone_paint<Z, RING>();
    const CoreFrame f = frame; // in registers, not read again past the stores
    uint32_t i = DISC_BY_DISTANCE.start[first];
    for (uint32_t r = first; r < end; ++r) {
        const uint32_t next = DISC_BY_DISTANCE.start[r + 1];
        const Weights w = zone_weights<Z, RING>(DISC_DISTANCE.value[r], f);
        const uint64_t key = packed(w);
        if (key != cache.weights[r]) {
            cache.weights[r] = key;
            const Layers l = layers_of<HOW>(w);
            const auto each = [&l](uint64_t e) { return core_pixel<HOW>(e, l); };
            if (uniform<Z>(r, l)) {
                const uint32_t v = each(DISC_SPAN.least[r]);
                paint_run(i, next, cache.pixel, [v](uint64_t) { return v; });
            } else if (unclamped(HOW) != HOW && !passes_255<HOW>(r, l)) {
                // The ring's colour is already in the layers' sums; only
                // its clamp is left out.
                paint_run(i, next, cache.pixel,
                          [&l](uint64_t e) { return core_pixel<unclamped(HOW)>(e, l); });
            } else {
                paint_run(i, next, cache.pixel, each);
            }
        }
        i = next;
    }
}

static uint32_t max_u32(uint32_t a, uint32_t b) {
    return a > b ? a : b;
}

// The ring takes d2 with |d2 - 4600| < 300.
static constexpr uint32_t RING_FIRST = RING_R2 - RING_HALF_WIDTH + 1;
static constexpr uint32_t RING_END = RING_R2 + RING_HALF_WIDTH;

template <Zone Z>
static void repaint_zone(CoreCache& cache, const CoreFrame& f, uint32_t first, uint32_t end) {
    const uint32_t ring_first = DISC_DISTANCE.at_least[RING_FIRST];
    const uint32_t ring_end = DISC_DISTANCE.at_least[RING_END];
    repaint_ranks<Z, false>(cache, f, first, min_u32(end, ring_first));
    repaint_ranks<Z, true>(cache, f, max_u32(first, ring_first), min_u32(end, ring_end));
    repaint_ranks<Z, false>(cache, f, max_u32(first, ring_end), end);
}

// The core's full strength ends well inside the ring's inner edge, so the
// hot centre and the full core are painted without it.
static_assert((CORE_R2_BASE + ZONE_PULSE_SWING + CORE_R2_PER_SURGE * SURGE_MAX) / 2 < RING_FIRST);

static void repaint_changed(CoreCache& cache, uint32_t pulse, uint32_t surge) {
    const CoreFrame f = core_frame(pulse, surge);
    // The core is at full strength up to d2 = core_r2 / 2; the hot centre
    // ends before that (hot_r2 = core_r2 / 3) and the halo after the core.
    const uint32_t hot_end = DISC_DISTANCE.at_least[f.hot_r2];
    const uint32_t full_end = DISC_DISTANCE.at_least[f.core_r2 / 2 + 1];
    const uint32_t ramp_end = DISC_DISTANCE.at_least[f.core_r2];
    const uint32_t halo_end = DISC_DISTANCE.at_least[f.halo_r2];
    // The centre, d2 = 0, is the one distance with a single pixel.
    const Weights centre = zone_weights<Zone::HOT, false>(0, f);
    if (!cache.valid)
        for (uint64_t& key : cache.weights) key = NO_WEIGHTS;
    if (packed(centre) != cache.weights[0]) {
        cache.weights[0] = packed(centre);
        const uint64_t e = DISC_BY_DISTANCE.entry[0];
        disc_origin()[disc_offset(e)] = cache.pixel[0] =
            core_pixel<Paint::CORE_HOT>(e, layers_of<Paint::CORE_HOT>(centre));
    }
    repaint_ranks<Zone::HOT, false>(cache, f, 1, hot_end);
    repaint_ranks<Zone::FULL, false>(cache, f, hot_end, full_end);
    repaint_zone<Zone::RAMP>(cache, f, full_end, ramp_end);
    repaint_zone<Zone::HALO>(cache, f, ramp_end, halo_end);
    repaint_zone<Zone::OUTSIDE>(cache, f, halo_end, DISC_DISTANCES);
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
                cache.pixel[DISC_FIELD.slot[first + uint32_t(rx + w)]];
        }
    }
}

// The kept values of the disc's part of the rows first .. end - 1; a row is
// 2 w + 1 pixels long.
static void repaint_rows(const CoreCache& cache, RowSpan rows) {
    const uint32_t top = CORE_CENTER.y - DISC_HALF_ROWS;
    for (uint32_t y = rows.first < top ? top : rows.first; y < rows.end && y - top < DISC_ROWS;
         ++y) {
        const uint32_t i = y - top, w = DISC_FIELD.half_width[i], n = 2 * w + 1;
        uint32_t* const p = pixel_at(FRAMEBUFFER_BASE, CORE_CENTER.x - w, y);
        const uint16_t* const slot = DISC_FIELD.slot + DISC_FIELD.first[i];
        p[0] = cache.pixel[slot[0]];
        for (uint32_t k = 1; k < n; k += 2) {
            p[k] = cache.pixel[slot[k]];
            p[k + 1] = cache.pixel[slot[k + 1]];
        }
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
