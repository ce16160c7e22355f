// A text console over a linear framebuffer of any geometry: grey glyph cells
// on black, a fixed header band on top, and a clear instead of scrolling.
#pragma once

#include <stdint.h>

#include "gfx/str.h"
#include "src/fmt.h"

struct FbConsole {
    uint64_t buffer;          // address of the framebuffer's first byte
    uint64_t buffer_len;      // no byte at or beyond this offset is written
    uint64_t width;           // visible pixels per row
    uint64_t height;          // visible rows
    uint64_t stride;          // pixels per row in memory
    uint64_t bytes_per_pixel; // 0 draws nothing
    uint64_t glyph_advance;   // pixels the cursor moves per character
    uint64_t cursor_x;        // left edge of the next character cell
    uint64_t cursor_y;        // top row of the current text line
};

// Rows at the top the console never clears.
inline constexpr uint64_t CONSOLE_HEADER_ROWS = 24;
// A new line starts here, and at the top line after a clear.
inline constexpr uint64_t CONSOLE_LEFT_MARGIN = 4;
inline constexpr uint64_t CONSOLE_LINE_PITCH = 18;

// LF starts a new line, CR is ignored, a code point without a glyph is drawn
// as "?". Never fails.
bool write_str(FbConsole& console, Str text);
// The UTF-8 form of a code point (1..UTF8_MAX_BYTES bytes); a value above
// U+10FFFF has none and is encoded as INVALID_CODE_POINT. Returns the length.
inline constexpr uint32_t UTF8_MAX_BYTES = 4;
uint32_t encode_utf8(uint32_t code_point, char (&out)[UTF8_MAX_BYTES]);
// The code point as UTF-8 through write_str.
bool write_char(FbConsole& console, uint32_t code_point);
// Every piece of the expanded template through write_str, in order.
bool write_fmt(FbConsole& console, const FmtArgs& args);

// The console as a text sink; self is an FbConsole*.
extern const TextSinkOps FB_CONSOLE_OPS;
inline TextSink console_sink(FbConsole& console) {
    return TextSink{&console, &FB_CONSOLE_OPS};
}
