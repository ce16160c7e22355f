// The on-screen boot log, typed one character at a time: the only paced
// drawing of the boot screen.
#include "gfx/text.h"
#include "gfx/utf8.h"
#include "src/pvh/screen/screen.h"

namespace {

constexpr uint32_t LAST_ROW = SCREEN_HEIGHT - 1; // glyph rows below are dropped

struct LogLine {
    Str text;
    Color color;
};

// Each first word is padded so that the second field starts at x = 83.
constexpr LogLine LOG_LINES[BOOT_LOG_LINES] = {
    {"entry    PVH 32-bit protected  ->  long mode (self-trampoline)"_s, SOFT_TEXT},
    {"paging   identity-mapped low 1 GiB . 2 MiB pages . flat GDT"_s, SOFT_TEXT},
    {"serial   COM1 0x3F8     framebuffer  640x400 RGBA"_s, SOFT_TEXT},
    {"compute  sum(i^2, i<1024) = 357389824   [ok]"_s, VALUE_TEXT},
};

constexpr Str PROMPT = "> ready"_s;

} // namespace

void type_text(uint32_t x, uint32_t y, Str text, Color c) {
    // Past the right edge the pen stops moving instead of wrapping to the
    // left edge; nothing more can show there, but every character is paced.
    for (uint32_t pos = 0; pos < text.len; x = x < SCREEN_WIDTH ? x + GLYPH_WIDTH : x) {
        const Decoded d = utf8_decode(text, pos);
        pos += d.size;
        const Glyph* g = d.code_point == ' ' ? nullptr : glyph_for(d.code_point);
        if (g) blend_glyph(x, y, *g, c, LAST_ROW);
        busy_delay(); // after the character is visible, drawn or not
    }
}

void type_boot_log() {
    for (uint32_t i = 0; i < BOOT_LOG_LINES; ++i)
        type_text(BOOT_LOG_X, BOOT_LOG_Y + BOOT_LOG_LINE_PITCH * i, LOG_LINES[i].text,
                  LOG_LINES[i].color);
    type_text(PROMPT_ORIGIN.x, PROMPT_ORIGIN.y, PROMPT, PROMPT_TEXT);
}
