// The boot log's type_text over arbitrary bytes at any corner within the
// types (rows below 399 are dropped, so any row is a valid start): it reads
// only the text's bytes, writes only the on-screen rows of its cells from the
// start column on, and makes one delay per code point.
#include <stdlib.h>

#include "arch/host.h"
#include "fuzz_support.h"
#include "gfx/text.h"
#include "src/pvh/screen/screen.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return fuzz::mark_surfaces_untouched();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto p = fuzz::take_params<fuzz::TextParams>(data, size);
    const fuzz::Text text(data, size, sizeof p);
    const Str s{text.data(), text.len()};
    // Rows y .. y + 15 as far as they exist; none when y is below the screen.
    const uint32_t y0 = p.y < SCREEN_HEIGHT ? p.y : SCREEN_HEIGHT;
    const uint32_t y1 = p.y < SCREEN_HEIGHT ? p.y + GLYPH_HEIGHT : SCREEN_HEIGHT;
    arch::host::reset();
    if (!fuzz::draws_only_within(p.x, y0, y1, [&] { type_text(p.x, p.y, s, {p.r, p.g, p.b}); }))
        abort();
    if (arch::host::busy_delay_count() != count_code_points(s)) abort();
    return 0;
}
