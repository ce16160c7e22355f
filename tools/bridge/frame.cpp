#include "frame.h"

#include <string.h>

#include <cmath>

namespace bridge {

static_assert(protocol::FRAME_HEADER_BYTES == 16 && protocol::RECT_BYTES == 4 * sizeof(uint16_t),
              "encode_frame writes the header web/protocol.js describes");

namespace {

void put16(std::string& out, size_t at, uint16_t v) {
    out[at] = char(v & 0xff);
    out[at + 1] = char(v >> 8);
}

void put32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) out[at + i] = char((v >> (8 * i)) & 0xff);
}

} // namespace

std::string encode_frame(const std::vector<Rect>& rects, const uint8_t* packed,
                         std::optional<double> instructions, std::optional<uint32_t> frame,
                         bool whole) {
    size_t pixels = 0;
    for (const Rect& r : rects) pixels += size_t(r.w) * r.h * 4;
    const size_t at = protocol::FRAME_HEADER_BYTES + rects.size() * protocol::RECT_BYTES;
    std::string out(at + pixels, '\0');
    out[0] = char(protocol::BINARY_FRAME);
    out[1] = char(whole ? protocol::FRAME_WHOLE : 0);
    put16(out, 2, uint16_t(rects.size()));
    put32(out, 4, frame ? *frame + 1 : 0);
    double count = instructions ? *instructions : std::nan("");
    uint64_t bits;
    memcpy(&bits, &count, sizeof bits);
    put32(out, 8, uint32_t(bits));
    put32(out, 12, uint32_t(bits >> 32));
    size_t field = protocol::FRAME_HEADER_BYTES;
    for (const Rect& r : rects)
        for (uint16_t v : {r.x, r.y, r.w, r.h}) {
            put16(out, field, v);
            field += 2;
        }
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
        if (top == SCREEN_HEIGHT) return {};
        while (same(bottom)) bottom--;
        memcpy(pixels_.data() + top * SCREEN_STRIDE, now + top * SCREEN_STRIDE,
               (bottom - top + 1) * SCREEN_STRIDE);
    }
    // Guest RAM may change while it is read: what is sent is the copy kept.
    Rect rows{0, uint16_t(top), uint16_t(SCREEN_WIDTH), uint16_t(bottom - top + 1)};
    return encode_frame({rows}, pixels_.data() + top * SCREEN_STRIDE, std::nullopt, std::nullopt,
                        false);
}

} // namespace bridge
