/*
 * Turns the bytes at one position into a code point and the number of bytes to step over.
 */
#include "gfx/utf8.h"

Decoded utf8_decode(Str text, uint32_t pos) {
    const auto byte = [&](uint32_t i) { return static_cast<uint8_t>(text.data[i]); };
    const uint32_t lead = byte(pos);
    uint32_t size, value;
    if (lead < 0x80) return Decoded{lead, 1};
    if (lead < 0xC0) return Decoded{INVALID_CODE_POINT, 1}; // stray continuation byte
    if (lead < 0xE0) {
        size = 2, value = lead & 0x1F;
    } else if (lead < 0xF0) {
        size = 3, value = lead & 0x0F;
    } else {
        size = 4, value = lead & 0x07;
    }
    const uint32_t left = text.len - pos;
    if (size > left) return Decoded{INVALID_CODE_POINT, left}; // cut short by the end
    // Each byte shifts in six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    for (uint32_t i = 1; i < size; ++i) value = value << 6 | (byte(pos + i) & 0x3F);
    return Decoded{value, size};
}
