/*
 * Builds binary frame messages: a fixed header, one record per rect, then the raw pixels.
 * ShownPicture narrows a new surface to the span of rows that differ from its kept copy, updates
 * that copy and encodes from it. The copy advances before the message is sent, so a dropped
 * message leaves the viewer with stale rows that later calls won't resend.
 */
#include "frame.h"

#include <string.h>

#include <cmath>

namespace bridge {

namespace {

// A field of a layout at base, little-endian.
void put(std::string& out, size_t base, protocol::Field f, uint64_t v) {
    for (int i = 0; i < f.bytes; i++) out[base + f.at + i] = char((v >> (8 * i)) & 0xff);
}

} // namespace

std::string encode_frame(const std::vector<Rect>& rects, const uint8_t* packed,
                         std::optional<double> instructions, std::optional<uint32_t> frame,
                         bool whole) {
    using namespace protocol;
    static_assert(FRAME_HEADER_INSTRUCTIONS.bytes == sizeof(double), "a Float64 count");
    size_t pixels = 0;
    for (const Rect& r : rects) pixels += size_t(r.w) * r.h * 4;
    const size_t at = FRAME_HEADER_BYTES + rects.size() * FRAME_RECT_BYTES;
    std::string out(at + pixels, '\0');
    put(out, 0, FRAME_HEADER_KIND, BINARY_FRAME);
    put(out, 0, FRAME_HEADER_FLAGS, whole ? FLAG_WHOLE : 0);
    put(out, 0, FRAME_HEADER_COUNT, rects.size());
    // Stored plus one so that 0 can mean unknown: frame 0 goes out as 1.
    put(out, 0, FRAME_HEADER_FRAME, frame ? uint64_t(*frame) + 1 : 0);
    // NaN marks an unknown count, since 0 is a possible real one.
    double count = instructions ? *instructions : std::nan("");
    uint64_t bits;
    memcpy(&bits, &count, sizeof bits);
    put(out, 0, FRAME_HEADER_INSTRUCTIONS, bits);
    size_t base = FRAME_HEADER_BYTES;
    for (const Rect& r : rects) {
        put(out, base, FRAME_RECT_X, r.x);
        put(out, base, FRAME_RECT_Y, r.y);
        put(out, base, FRAME_RECT_W, r.w);
        put(out, base, FRAME_RECT_H, r.h);
        base += FRAME_RECT_BYTES;
    }
    // With no pixels, packed may be null, which memcpy must not be given even for zero bytes.
    if (pixels) memcpy(out.data() + at, packed, pixels);
    return out;
}

std::string ShownPicture::update(const uint8_t* now) {
    int top = 0, bottom = SCREEN_HEIGHT - 1;
    if (pixels_.empty()) {
        pixels_.assign(now, now + SCREEN_BYTES);
    } else {
        auto same = [&](int y) {
            return memcmp(now + y * SCREEN_STRIDE, pixels_.data() + y * SCREEN_STRIDE,
                          SCREEN_STRIDE) == 0;
        };
        while (top < SCREEN_HEIGHT && same(top)) top++;
        // Returning here also bounds the upward scan below: row top differs, so the scan stops
        // there at the latest.
        if (top == SCREEN_HEIGHT) return {};
        while (same(bottom)) bottom--;
        // Unchanged rows inside the span go too: changes in rows 10 and 20 give one rect of 11
        // rows.
        memcpy(pixels_.data() + top * SCREEN_STRIDE, now + top * SCREEN_STRIDE,
               (bottom - top + 1) * SCREEN_STRIDE);
    }
    // Guest RAM may change while it is read: what is sent is the copy kept.
    Rect rows{0, uint16_t(top), uint16_t(SCREEN_WIDTH), uint16_t(bottom - top + 1)};
    return encode_frame({rows}, pixels_.data() + top * SCREEN_STRIDE, std::nullopt, std::nullopt,
                        false);
}

} // namespace bridge
