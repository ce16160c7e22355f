#include "src/pvh/anim/pulse_trace.h"

#include "gfx/surface.h"
#include "src/panic.h"
#include "src/pvh/anim/phases.h"
#include "src/pvh/screen/layout.h"

void record_trace_sample(uint8_t (&samples)[TRACE_LENGTH], uint32_t& write_index, uint32_t frame,
                         uint32_t pulse_percent) {
    if (frame % TRACE_SAMPLE_PERIOD != 0) return;
    samples[checked_index(write_index, TRACE_LENGTH)] = static_cast<uint8_t>(pulse_percent);
    write_index = write_index == TRACE_LENGTH - 1 ? 0 : write_index + 1;
}

// A value the chart shows: samples up to TRACE_EMPTY_MAX show no bar.
static uint8_t shown_value(uint8_t v) {
    return v <= TRACE_EMPTY_MAX ? 0 : v;
}

static void draw_whole(const TraceChart& chart) {
    fill_rect(TRACE_INTERIOR.x, TRACE_INTERIOR.y, TRACE_INTERIOR.width, TRACE_INTERIOR.height,
              TRACE_INTERIOR_FILL);
    fill_rect(TRACE_BASELINE.x, TRACE_BASELINE.y, TRACE_BASELINE.width, TRACE_BASELINE.height,
              TRACE_BASELINE_FILL);
    for (uint32_t i = 0; i < TRACE_LENGTH; ++i) {
        const uint32_t v = chart.shown[i], h = trace_bar_height(v);
        if (v != 0)
            fill_rect(TRACE_BASELINE.x + TRACE_BAR_WIDTH * i, TRACE_BASELINE.y - h, TRACE_BAR_WIDTH,
                      h, trace_bar_color(v));
    }
}

// Bar position i going from value `was` to v: rows above both bars keep
// the interior fill, so only the rows of the taller bar down to the
// baseline are stored, the new bar's colour below its top and the fill
// above it; each row's two pixels in one 8-byte store.
static void draw_position(uint32_t i, uint32_t was, uint32_t v) {
    const uint32_t top = TRACE_BASELINE.y - trace_bar_height(v);
    const uint32_t was_top = TRACE_BASELINE.y - trace_bar_height(was);
    const uint32_t fill = pack_opaque(TRACE_INTERIOR_FILL), bar = pack_opaque(trace_bar_color(v));
    const uint64_t fills = uint64_t{fill} << 32 | fill, bars = uint64_t{bar} << 32 | bar;
    uint32_t y = was_top < top ? was_top : top;
    uint32_t* p = pixel_at(FRAMEBUFFER_BASE, TRACE_BASELINE.x + TRACE_BAR_WIDTH * i, y);
    for (; y < top; ++y, p += SCREEN_WIDTH) __builtin_memcpy(p, &fills, sizeof fills);
    for (; y < TRACE_BASELINE.y; ++y, p += SCREEN_WIDTH) __builtin_memcpy(p, &bars, sizeof bars);
}

static_assert(TRACE_BAR_WIDTH == 2, "a position's row is one 8-byte store");

// Each position's bar: its top row and its colour.
struct Bars {
    uint32_t top[TRACE_LENGTH];
    uint32_t color[TRACE_LENGTH];
};

static void bars_of(const TraceChart& chart, Bars& bars) {
    for (uint32_t i = 0; i < TRACE_LENGTH; ++i) {
        const uint32_t v = chart.shown[i];
        bars.top[i] = TRACE_BASELINE.y - trace_bar_height(v);
        bars.color[i] = pack_opaque(trace_bar_color(v));
    }
}

// The interior's rows first .. end - 1 (those inside it) as the chart has them.
static void draw_rows(const Bars& bars, RowSpan rows) {
    const uint32_t top = TRACE_INTERIOR.y, bottom = TRACE_INTERIOR.y + TRACE_INTERIOR.height;
    const uint32_t fill = pack_opaque(TRACE_INTERIOR_FILL);
    for (uint32_t y = rows.first < top ? top : rows.first; y < rows.end && y < bottom; ++y) {
        if (y == TRACE_BASELINE.y) {
            fill_rect(TRACE_BASELINE.x, y, TRACE_BASELINE.width, 1, TRACE_BASELINE_FILL);
            continue;
        }
        uint32_t* p = pixel_at(FRAMEBUFFER_BASE, TRACE_INTERIOR.x, y);
        for (uint32_t i = 0; i < TRACE_LENGTH; ++i, p += TRACE_BAR_WIDTH)
            p[0] = p[1] = y >= bars.top[i] ? bars.color[i] : fill;
    }
}

static bool crosses_interior(RowSpan rows) {
    return rows.first < TRACE_INTERIOR.y + TRACE_INTERIOR.height && rows.end > TRACE_INTERIOR.y;
}

// Whether the ring and its index are those the kept chart was made from,
// compared eight bytes at a time.
static bool same_ring(const TraceChart& chart, const uint8_t (&samples)[TRACE_LENGTH],
                      uint32_t write_index) {
    if (chart.made_at != write_index) return false;
    uint64_t differ = 0;
    for (uint32_t i = 0; i + sizeof(uint64_t) <= TRACE_LENGTH; i += sizeof(uint64_t)) {
        uint64_t a, b;
        __builtin_memcpy(&a, samples + i, sizeof a);
        __builtin_memcpy(&b, chart.made_from + i, sizeof b);
        differ |= a ^ b;
    }
    for (uint32_t i = TRACE_LENGTH / sizeof(uint64_t) * sizeof(uint64_t); i < TRACE_LENGTH; ++i)
        differ |= samples[i] ^ chart.made_from[i];
    return differ == 0;
}

void draw_pulse_trace(TraceChart& chart, const uint8_t (&samples)[TRACE_LENGTH],
                      uint32_t write_index, uint32_t erase_row, uint32_t scan_row) {
    if (!chart.valid || !same_ring(chart, samples, write_index)) {
        uint32_t slot = write_index % TRACE_LENGTH;
        for (uint32_t i = 0; i < TRACE_LENGTH; ++i) {
            const uint8_t v = shown_value(samples[slot]);
            slot = slot == TRACE_LENGTH - 1 ? 0 : slot + 1;
            if (chart.valid && v != chart.shown[i]) draw_position(i, chart.shown[i], v);
            chart.shown[i] = v;
        }
        __builtin_memcpy(chart.made_from, samples, TRACE_LENGTH);
        chart.made_at = write_index;
    }
    if (!chart.valid) {
        draw_whole(chart);
        chart.valid = true;
        return;
    }
    const RowSpan erased = erase_rows(erase_row), band = erase_rows(scan_row);
    if (!crosses_interior(erased) && !crosses_interior(band)) return;
    Bars bars;
    bars_of(chart, bars);
    draw_rows(bars, erased);
    draw_rows(bars, band);
}

void draw_pulse_trace(const uint8_t (&samples)[TRACE_LENGTH], uint32_t write_index) {
    TraceChart chart{}; // not valid: the whole chart
    draw_pulse_trace(chart, samples, write_index, SCREEN_HEIGHT, SCREEN_HEIGHT);
}
