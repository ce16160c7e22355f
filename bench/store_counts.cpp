/*
 * Works out how many pixels are written by going through shapes, strips and glyph coverage,
 * without touching a surface. frame_stores fills one slot per phase from the state before the
 * frame, with a helper for each kind of shape, and the two read-outs go through text_stores. A
 * pixel that is first restored and then drawn over counts twice, since both are stores. The state
 * is only read, so a value that an earlier phase of the same frame would change has to be worked
 * out here.
 */
#include "bench/store_counts.h"

#include "gfx/font.h"
#include "gfx/surface.h"
#include "gfx/utf8.h"

static uint32_t glyph_stores(uint32_t pen, const Glyph& g) {
    uint32_t n = 0;
    for (const GlyphRow& row : g.rows)
        for (uint32_t j = 0; j < row.len; ++j) n += row.coverage[j] != 0 && pen + j < SCREEN_WIDTH;
    return n;
}

// The pen moves one cell per decoded character, not per byte, and also past spaces and characters
// without a glyph, which add nothing.
uint32_t text_stores(uint32_t x, Str text) {
    uint32_t n = 0;
    for (uint32_t pos = 0, pen = x; pos < text.len; pen += GLYPH_WIDTH) {
        const Decoded d = utf8_decode(text, pos);
        pos += d.size;
        const Glyph* g = d.code_point == ' ' ? nullptr : glyph_for(d.code_point);
        if (g) n += glyph_stores(pen, *g);
    }
    return n;
}

#include "gfx/decimal.h"
#include "src/pvh/anim/animation.h"
#include "src/pvh/anim/phases.h"
#include "src/pvh/screen/layout.h"

namespace {

constexpr uint32_t DISC_R2 = 5000;
constexpr uint32_t COMET_STORES = 13 + 6 * 5; // a 13-pixel head, six plus-shaped tail dots
// Measured as dx * dx + dy * dy, offsets such as (3, 1) reach 10 and drop out, five in each
// quadrant: 49 - 20 = 29.
constexpr uint32_t LIVE_DOT_STORES = 29;      // the 7 x 7 square less its r >= 10 corners
constexpr uint32_t BAR_WIDTH = 2;

// The half-open range cuts nothing off: 70 * 70 = 4900 is inside and 71 * 71 = 5041 is not, so the
// disc ends well within the square.
uint32_t disc_stores() {
    uint32_t n = 0;
    for (int32_t dy = -75; dy < 75; ++dy)
        for (int32_t dx = -75; dx < 75; ++dx) n += uint32_t(dx * dx + dy * dy) <= DISC_R2;
    return n;
}

uint32_t band_rows(uint32_t centre) {
    uint32_t n = 0;
    // The half height is compared before it is subtracted, because the unsigned difference would
    // wrap for rows above the screen.
    for (uint32_t i = 0; i < SCAN_BAND_ROWS; ++i)
        n += centre + i >= SCAN_BAND_HALF && centre + i - SCAN_BAND_HALF < SCREEN_HEIGHT;
    return n;
}

// Near the top the window starts at row 0 and keeps its full height, where band_rows drops the
// rows above the screen; only the bottom edge shortens it.
uint32_t erased_row_count(uint32_t erase_row) {
    if (erase_row >= SCREEN_HEIGHT) return 0;
    const uint32_t first = erase_row > SCAN_BAND_HALF ? erase_row - SCAN_BAND_HALF : 0;
    return (first + SCAN_BAND_ROWS < SCREEN_HEIGHT ? first + SCAN_BAND_ROWS : SCREEN_HEIGHT) -
           first;
}

// Restore of the strip, then every blended column of the band on every row.
uint32_t sweep_stores(Rect strip, uint32_t half, uint32_t centre) {
    // The left test adds half instead of subtracting it, so that it cannot wrap below zero. The
    // right end is exclusive: a band with half 20, clear of both edges, covers 40 columns. One
    // wholly outside the strip leaves lo >= hi and adds nothing.
    const uint32_t lo = centre < strip.x + half ? strip.x : centre - half;
    const uint32_t hi =
        centre + half < strip.x + strip.width ? centre + half : strip.x + strip.width;
    return strip.width * strip.height + (lo < hi ? (hi - lo) * strip.height : 0);
}

uint32_t dot_pixels(int32_t r) {
    uint32_t n = 0;
    for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) n += dx * dx + dy * dy <= r * r;
    return n;
}

// Each stored dot's square is restored (the stored positions keep it inside
// the screen), then three dots are drawn.
uint32_t particle_stores(const Particle (&particles)[PARTICLE_COUNT]) {
    uint32_t n = 0;
    for (const Particle& p : particles) {
        const uint32_t side = 2 * uint32_t(p.dot_radius) + 1;
        for (uint32_t i = 0; i < PARTICLE_DOTS; ++i)
            n += p.dot_x[i] >= p.dot_radius && p.dot_y[i] >= p.dot_radius ? side * side : 0;
        n += PARTICLE_DOTS * dot_pixels(p.dot_radius);
    }
    return n;
}

uint32_t number_stores(uint32_t x, uint32_t value, bool percent) {
    // The largest 32-bit value has ten digits, which fill the buffer exactly up to end; the two
    // bytes after it leave room for the percent sign.
    char buf[12];
    char* end = buf + 10;
    char* start = format_decimal(value, end);
    if (percent) *end++ = '%';
    return text_stores(x, Str{start, uint32_t(end - start)});
}

// The samples as they stand when the chart is drawn (after this frame's sample).
uint32_t trace_stores(const AnimationState& s, uint32_t pct) {
    uint8_t samples[TRACE_LENGTH];
    for (uint32_t i = 0; i < TRACE_LENGTH; ++i) samples[i] = s.trace_samples[i];
    // The sample phase runs before the chart but has not yet run on this state, so its write is
    // repeated on the local copy.
    if (s.frame % TRACE_SAMPLE_PERIOD == 0) samples[s.trace_write_index] = uint8_t(pct);
    uint32_t n = TRACE_INTERIOR.width * TRACE_INTERIOR.height + TRACE_BASELINE.width;
    // Heights round down: 5 gives 24 * 5 / 100 = 1 row and 2 stores, 100 gives 24 rows and 48
    // stores, and 4 or less would give no row.
    for (uint8_t v : samples)
        if (v > 4) n += BAR_WIDTH * (24 * v / 100);
    return n;
}

} // namespace

void frame_stores(const AnimationState& s, uint32_t (&n)[15]) {
    // Independent of the state, so it is counted once and kept across calls.
    static const uint32_t disc = disc_stores();
    const FrameValues v = frame_values(s.frame);
    const uint32_t pct = 100 * v.pulse / 60;
    n[0] = erased_row_count(s.erase_row) * SCREEN_WIDTH;
    n[1] = disc;
    n[2] = COMET_STORES;
    n[3] = sweep_stores(LEGEND_STRIP, 20, s.legend_sweep_x);
    n[4] = sweep_stores(TITLE_STRIP, 11, s.title_sweep_x);
    n[5] = LIVE_DOT_BOX.width * LIVE_DOT_BOX.height + LIVE_DOT_STORES;
    n[6] = CURSOR_BOX.width * CURSOR_BOX.height +
           (v.tick % 56 < 32 ? CURSOR.width * CURSOR.height : 0);
    n[7] = particle_stores(s.particles);
    n[8] = band_rows(s.scan_row) * SCREEN_WIDTH;
    n[9] =
        FRAMES_READOUT.width * FRAMES_READOUT.height + PULSE_READOUT.width * PULSE_READOUT.height;
    n[10] = 0;
    n[11] = number_stores(FRAMES_VALUE_ORIGIN.x, s.frame, false);
    n[12] = number_stores(PULSE_VALUE_ORIGIN.x, pct, true);
    n[13] = 0; // one byte of state, no pixel
    n[14] = trace_stores(s, pct);
}
