/*
 * Checks that a viewer's first update carries the whole surface and later ones a single band of
 * changed rows. The test edits a fake guest buffer, hands it to one ShownPicture step after step,
 * and takes each message apart with decode, which reads the fields through get at the offsets
 * protocol names. Each step builds on the guest bytes and the remembered picture left by the one
 * before, so the steps cannot be reordered.
 */
#include "frame.h"

#include <gtest/gtest.h>
#include <string.h>

namespace bridge {
namespace {

struct Decoded {
    int kind, flags, count;
    uint32_t frame;
    std::vector<Rect> rects;
    std::string pixels;
};

// Builds the value low byte first, so bytes 0x34 0x12 give 0x1234. The uint8_t cast keeps a byte
// of 0x80 or more from sign-extending into the higher bits.
uint32_t get(const std::string& m, size_t base, protocol::Field f) {
    uint32_t v = 0;
    for (int i = 0; i < f.bytes; i++) v |= uint32_t(uint8_t(m[base + f.at + i])) << (8 * i);
    return v;
}

Decoded decode(const std::string& m) {
    Decoded d{int(get(m, 0, protocol::FRAME_HEADER_KIND)),
              int(get(m, 0, protocol::FRAME_HEADER_FLAGS)),
              int(get(m, 0, protocol::FRAME_HEADER_COUNT)),
              get(m, 0, protocol::FRAME_HEADER_FRAME),
              {},
              {}};
    size_t at = protocol::FRAME_HEADER_BYTES;
    for (int i = 0; i < d.count; i++, at += protocol::FRAME_RECT_BYTES)
        d.rects.push_back({uint16_t(get(m, at, protocol::FRAME_RECT_X)),
                           uint16_t(get(m, at, protocol::FRAME_RECT_Y)),
                           uint16_t(get(m, at, protocol::FRAME_RECT_W)),
                           uint16_t(get(m, at, protocol::FRAME_RECT_H))});
    // The loop left at just past the last rectangle, so the rest of the message is pixels.
    d.pixels = m.substr(at);
    return d;
}

// A viewer is sent the whole surface first, then the rows that changed
// since the picture it has as one band, and nothing when none did.
TEST(ShownPicture, SendsWholeThenChangedRowsThenNothing) {
    std::vector<uint8_t> guest(SCREEN_BYTES, 7);
    ShownPicture shown;
    struct Step {
        const char* what;
        std::vector<int> rows_changed;
        int top, height; // -1: nothing sent
    };
    const Step steps[] = {
        {"first", {}, 0, SCREEN_HEIGHT},
        {"unchanged", {}, -1, 0},
        {"one row", {5}, 5, 1},
        {"first and last rows", {0, SCREEN_HEIGHT - 1}, 0, SCREEN_HEIGHT},
        {"two rows apart", {100, 103}, 100, 4},
        {"unchanged again", {}, -1, 0},
    };
    // Starts one above the fill of 7 and rises with each write, so a written byte never equals the
    // one it replaces.
    uint8_t value = 8;
    for (const Step& s : steps) {
        for (int y : s.rows_changed) guest[y * SCREEN_STRIDE + 3] = value++;
        std::string m = shown.update(guest.data());
        if (s.top < 0) {
            EXPECT_TRUE(m.empty()) << s.what;
            continue;
        }
        ASSERT_FALSE(m.empty()) << s.what;
        Decoded d = decode(m);
        EXPECT_EQ(d.kind, protocol::BINARY_FRAME) << s.what;
        EXPECT_EQ(d.frame, 0u) << s.what; // no frame entry known
        ASSERT_EQ(d.count, 1) << s.what;
        EXPECT_EQ(d.rects[0].x, 0) << s.what;
        EXPECT_EQ(d.rects[0].y, s.top) << s.what;
        EXPECT_EQ(d.rects[0].w, SCREEN_WIDTH) << s.what;
        EXPECT_EQ(d.rects[0].h, s.height) << s.what;
        ASSERT_EQ(d.pixels.size(), size_t(s.height) * SCREEN_STRIDE) << s.what;
        EXPECT_EQ(memcmp(d.pixels.data(), guest.data() + s.top * SCREEN_STRIDE, d.pixels.size()), 0)
            << s.what;
    }
}

} // namespace
} // namespace bridge
