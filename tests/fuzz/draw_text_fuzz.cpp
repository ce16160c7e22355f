// draw_text over arbitrary bytes (invalid and truncated UTF-8 included), any
// start column and any row a caller may use (0..384): it reads only the
// text's bytes and writes only its own 16 rows, from the start column on.
#include <stdlib.h>

#include "fuzz_support.h"
#include "gfx/text.h"

namespace {

// Rows are not clipped: callers keep the 16-row cell on the screen.
constexpr uint32_t LAST_TEXT_ROW = SCREEN_HEIGHT - GLYPH_HEIGHT;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return fuzz::mark_surfaces_untouched();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto p = fuzz::take_params<fuzz::TextParams>(data, size);
    const fuzz::Text text(data, size, sizeof p);
    const uint32_t y = p.y % (LAST_TEXT_ROW + 1);
    const auto draw = [&] { draw_text(p.x, y, Str{text.data(), text.len()}, {p.r, p.g, p.b}); };
    if (!fuzz::draws_only_within(p.x, y, y + GLYPH_HEIGHT, draw)) abort();
    return 0;
}
