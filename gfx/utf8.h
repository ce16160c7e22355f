// The one UTF-8 decoder of every text path (screen text, typed log, console).
#pragma once

#include <stdint.h>

#include "gfx/str.h"

// A code point that has no glyph anywhere: what a malformed sequence decodes to.
inline constexpr uint32_t INVALID_CODE_POINT = 0xFFFD;

struct Decoded {
    uint32_t code_point;
    uint32_t size; // bytes consumed, 1..4, never past the end of the text
};

// Decodes the code point starting at byte `pos` (< text.len). The length of a
// sequence comes from its lead byte; continuation bytes give their low 6 bits.
// Reads never pass text.len: a sequence cut short by the end of the text, or a
// continuation byte (0x80..0xBF) standing as a lead, decodes to
// INVALID_CODE_POINT (the rest of the text, respectively that one byte).
Decoded utf8_decode(Str text, uint32_t pos);
