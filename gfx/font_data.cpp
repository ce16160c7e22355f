// Placeholder until the generated table lands: every glyph blank.
#include "gfx/font.h"

static const Glyph BLANK = {};

const Glyph* const FONT[FONT_GLYPHS] = {
#define B &BLANK,
    B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B
    B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B B
#undef B
};
