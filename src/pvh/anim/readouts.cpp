// The live values of the telemetry panel: the frame counter and the pulse
// percentage, rebuilt on a fresh panel fill every frame.
#include "src/pvh/anim/readouts.h"
#include "gfx/decimal.h"
#include "gfx/text.h"
#include "src/pvh/anim/phases.h"
#include "src/pvh/screen/layout.h"

static constexpr uint32_t READOUT_DIGITS_MAX = 10; // 4294967295
static constexpr uint32_t PULSE_PEAK = 60;
static constexpr uint32_t PERCENT = 100;

static void fill_band(const Rect& band) {
    fill_rect(band.x, band.y, band.width, band.height, PANEL_FILL);
}

void clear_readouts() {
    fill_band(FRAMES_READOUT);
    fill_band(PULSE_READOUT);
}

uint32_t pulse_percent(uint32_t pulse) {
    return PERCENT * pulse / PULSE_PEAK;
}

// Draws the value's digits from (x, y) and returns how many there are.
static uint32_t draw_decimal(uint32_t x, uint32_t y, uint32_t value, Color c) {
    char digits[READOUT_DIGITS_MAX];
    char* end = digits + READOUT_DIGITS_MAX;
    const char* first = format_decimal(value, end);
    const uint32_t n = static_cast<uint32_t>(end - first);
    draw_text(x, y, Str{first, n}, c);
    return n;
}

void draw_frames_readout(uint32_t frame) {
    draw_decimal(FRAMES_VALUE_ORIGIN.x, FRAMES_VALUE_ORIGIN.y, frame, VALUE_TEXT);
}

void draw_pulse_readout(uint32_t pulse) {
    const Point o = PULSE_VALUE_ORIGIN;
    const uint32_t n = draw_decimal(o.x, o.y, pulse_percent(pulse), AMBER);
    draw_text(o.x + GLYPH_WIDTH * n, o.y, "%"_s, AMBER);
}

// What the kept read-outs show

static_assert(READOUT_DIGITS_MAX <= READOUT_CELLS_MAX);
static_assert(FRAMES_VALUE_ORIGIN.x + GLYPH_WIDTH * READOUT_CELLS_MAX <= SCREEN_WIDTH,
              "every cell lies on the screen: none is clipped");

// The band is the panel fill when its text is blended over it, so a glyph
// pixel of coverage a shows a value that depends on a and the text colour
// alone: one table per colour, made by the compiler from the blend itself
// (coverage 0 gives the fill).
struct InkTable {
    uint32_t value[256];
};

static constexpr InkTable ink_table(Color c) {
    InkTable t{};
    for (uint32_t a = 0; a < 256; ++a) t.value[a] = blend_value(pack_opaque(PANEL_FILL), c, a);
    return t;
}

static constexpr InkTable FRAMES_INK = ink_table(VALUE_TEXT);
static constexpr InkTable PULSE_INK = ink_table(AMBER);

bool readout_crossed(const Rect& band, uint32_t erase_row, uint32_t scan_row) {
    const RowSpan spans[2] = {erase_rows(erase_row), erase_rows(scan_row)};
    for (const RowSpan& s : spans)
        if (s.first < band.y + band.height && s.end > band.y) return true;
    return false;
}

static void clear_kept(const Rect& band, ReadoutKept& kept, uint32_t erase_row, uint32_t scan_row) {
    if (kept.valid && !readout_crossed(band, erase_row, scan_row)) return;
    fill_band(band);
    kept.valid = true;
    kept.len = 0;
}

void clear_readouts(ReadoutsKept& kept, uint32_t erase_row, uint32_t scan_row) {
    clear_kept(FRAMES_READOUT, kept.frames, erase_row, scan_row);
    clear_kept(PULSE_READOUT, kept.pulse, erase_row, scan_row);
}

// One 7 x 16 cell as the fill with the glyph blended over it (none: the
// fill alone), each pixel stored once.
static void paint_cell(uint32_t x, uint32_t y, const Glyph* glyph, const InkTable& ink) {
    for (uint32_t r = 0; r < GLYPH_HEIGHT; ++r) {
        uint32_t* p = pixel_at(FRAMEBUFFER_BASE, x, y + r);
        const GlyphRow row = glyph ? glyph->rows[r] : GlyphRow{nullptr, 0};
        for (uint32_t j = 0; j < GLYPH_WIDTH; ++j)
            p[j] = ink.value[j < row.len ? row.coverage[j] : 0];
    }
}

// The cells whose character differs from the kept text, and those the kept
// text covered beyond the new one's end.
static void draw_kept(ReadoutKept& kept, Point origin, const char* text, uint32_t n,
                      const InkTable& ink) {
    const uint32_t cells = n > kept.len ? n : kept.len;
    for (uint32_t i = 0; i < cells; ++i) {
        if (i < n && i < kept.len && text[i] == kept.text[i]) continue;
        paint_cell(origin.x + GLYPH_WIDTH * i, origin.y,
                   i < n ? glyph_for(static_cast<uint8_t>(text[i])) : nullptr, ink);
    }
    for (uint32_t i = 0; i < n; ++i) kept.text[i] = text[i];
    kept.len = n;
}

void draw_frames_readout(ReadoutKept& kept, uint32_t frame) {
    char digits[READOUT_DIGITS_MAX];
    char* end = digits + READOUT_DIGITS_MAX;
    const char* first = format_decimal(frame, end);
    draw_kept(kept, FRAMES_VALUE_ORIGIN, first, static_cast<uint32_t>(end - first), FRAMES_INK);
}

void draw_pulse_readout(ReadoutKept& kept, uint32_t pulse) {
    char text[READOUT_CELLS_MAX];
    char* end = text + READOUT_CELLS_MAX - 1;
    *end = '%';
    const char* first = format_decimal(pulse_percent(pulse), end);
    draw_kept(kept, PULSE_VALUE_ORIGIN, first, static_cast<uint32_t>(end + 1 - first), PULSE_INK);
}
