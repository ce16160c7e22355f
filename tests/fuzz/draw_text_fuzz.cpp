// draw_text over arbitrary bytes (invalid and truncated UTF-8 included), any
// start column and any row a caller may use (0..384): it reads only the
// text's bytes and writes only its own 16 rows, from the start column on.
#include <stdlib.h>

#include "fuzz_support.h"
#include "gfx/text.h"

namespace {

// Rows are not clipped: callers keep the 16-row cell on the screen.
constexpr uint32_t LAST_TEXT_ROW = SCREEN_HEIGHT - GLYPH_HEIGHT;

struct [[gnu::packed]] Params {
    uint32_t x;
    uint16_t y;
    uint8_t r, g, b;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fill_sentinel_rows(0, SCREEN_HEIGHT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Params p = fuzz::take_params<Params>(data, size);
    const fuzz::Text text(data, size, sizeof p);
    const uint32_t y = p.y % (LAST_TEXT_ROW + 1);
    fuzz::guard_surfaces(p.x, y, y + GLYPH_HEIGHT);
    draw_text(p.x, y, Str{text.data(), text.len()}, Color{p.r, p.g, p.b});
    fuzz::unguard_surfaces();
    if (!fuzz::band_holds_whole_pixels(p.x, y, y + GLYPH_HEIGHT)) abort();
    fuzz::fill_sentinel_rows(y, y + GLYPH_HEIGHT);
    return 0;
}
