// Update messages and PNG: what goes on the wire decodes to the pixels it
// was made from; malformed messages are refused, never read past.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "png.h"
#include "update.h"

namespace bridge {
namespace {

// Returns a screen after its first capture, so seq is 1 and changed_since(s, 0) covers all of it.
// The seed matters only for noise.
Screen noisy_screen(uint32_t seed, bool smooth) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> guest(SCREEN_BYTES);
    // Smooth data holds one value for 4096 bytes at a time and so compresses well; otherwise each
    // byte is random.
    for (size_t i = 0; i < SCREEN_BYTES; i++) guest[i] = smooth ? uint8_t(i / 4096) : rng();
    Screen s;
    capture(s, guest.data());
    return s;
}

TEST(BridgeUpdate, RoundTripsWithAndWithoutDeflate) {
    struct Case {
        bool smooth, deflate;
        uint8_t expect_flags;
    } cases[] = {
        {true, true, UPDATE_DEFLATED},  // compresses: sent deflated
        {false, true, UPDATE_DEFLATED}, // noise, but its forced alpha bytes still pay
        {true, false, 0},
    };
    for (const Case& c : cases) {
        Screen s = noisy_screen(7, c.smooth);
        std::string msg = encode_update(s, changed_since(s, 0), s.seq, c.deflate);
        EXPECT_EQ(uint8_t(msg[0]), UPDATE_KIND);
        EXPECT_EQ(uint8_t(msg[1]), c.expect_flags);
        std::vector<uint8_t> image(SCREEN_BYTES, 0);
        uint32_t seq = 0;
        ASSERT_TRUE(apply_update(msg, image, &seq));
        EXPECT_EQ(seq, s.seq);
        EXPECT_TRUE(image == s.pixels);
    }
}

TEST(BridgeUpdate, EmptyUpdateIsJustAHeader) {
    Screen s = noisy_screen(1, true);
    // 42 differs from the screen's own seq, which shows that the message carries the number passed
    // in, even with no rectangles.
    std::string msg = encode_update(s, {}, 42, true);
    EXPECT_EQ(msg.size(), UPDATE_HEADER_BYTES); // deflate asked, but it would only grow
    EXPECT_EQ(uint8_t(msg[1]), 0);
    std::vector<uint8_t> image(SCREEN_BYTES, 0);
    uint32_t seq = 0;
    EXPECT_TRUE(apply_update(msg, image, &seq));
    EXPECT_EQ(seq, 42u);
}

TEST(BridgeUpdate, MalformedMessagesAreRefused) {
    Screen s = noisy_screen(3, true);
    // The bottom right tile, ending exactly at 640 by 400. It is the last position that is still
    // valid, and being sent without deflate leaves the fields and pixels at fixed places for the
    // edits below.
    std::string good = encode_update(s, {Rect{608, 384, 32, 16}}, s.seq, false);
    std::string bad_kind = good, off_screen = good, short_body = good, long_body = good;
    bad_kind[0] = 9;
    // x is stored low byte first, so these two bytes read as 0x02FF = 767, and 767 + 32 = 799 is
    // past the right edge.
    off_screen[UPDATE_HEADER_BYTES] = char(0xFF); // x = 0x2FF + 32 > 640
    off_screen[UPDATE_HEADER_BYTES + 1] = 2;
    short_body.pop_back();
    long_body.push_back('x');
    std::string packed = encode_update(s, changed_since(s, 0), s.seq, true);
    std::string corrupt = packed;
    // XOR with a nonzero value is certain to change the byte, whatever it was.
    corrupt[corrupt.size() / 2] ^= 0x55;
    std::string huge_len = packed;
    // Byte 11 is the top byte of the length stored low byte first, so the claim is far more than
    // the message could unpack to.
    huge_len[11] = char(0x7F); // claims a 2 GiB body
    for (const std::string* m :
         {&bad_kind, &off_screen, &short_body, &long_body, &corrupt, &huge_len}) {
        std::vector<uint8_t> image(SCREEN_BYTES, 0);
        uint32_t seq = 0;
        EXPECT_FALSE(apply_update(*m, image, &seq)) << (m - &bad_kind);
    }
    std::vector<uint8_t> image(SCREEN_BYTES, 0);
    uint32_t seq = 0;
    // The unedited message is accepted, so the refusals above come from the edits and not from the
    // base they share.
    EXPECT_TRUE(apply_update(good, image, &seq));
    EXPECT_FALSE(apply_update(good.substr(0, 5), image, &seq));
}

// PNG stores its integers high byte first, the reverse of the update messages. The casts keep
// bytes of 0x80 and up from turning negative.
uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

// A minimal PNG reader: chunk CRCs, IHDR, IDAT inflate, Sub filter.
std::vector<uint8_t> read_png(const std::string& png, int* w, int* h) {
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::string idat;
    // A chunk takes 12 bytes besides its data: length, type and CRC, 4 each. The loop stops when
    // not even an empty chunk would fit.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t len = be32(png, at);
        std::string type = png.substr(at + 4, 4), data = png.substr(at + 8, len);
        // The CRC covers the type and the data but not the length, hence the start at + 4 and the
        // size len + 4.
        uint32_t crc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4));
        EXPECT_EQ(crc, be32(png, at + 8 + len)) << type;
        if (type == "IHDR") {
            *w = int(be32(data, 0)), *h = int(be32(data, 4));
            // Depth 8, colour type 6 (RGBA), then zeros for compression, filter and no
            // interlacing. The explicit length 5 keeps those zero bytes in the string.
            EXPECT_EQ(data.substr(8), std::string("\x08\x06\0\0\0", 5));
        }
        // The IDAT chunks together form one zlib stream, so they are joined before inflating.
        if (type == "IDAT") idat += data;
        at += 12 + len;
    }
    size_t row = size_t(*w) * 4;
    // Each row has one filter byte in front of its pixels: 640 * 4 + 1 = 2561 bytes.
    std::vector<uint8_t> raw((row + 1) * *h);
    uLongf got = raw.size();
    EXPECT_EQ(
        uncompress(raw.data(), &got, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
        Z_OK);
    std::vector<uint8_t> out;
    for (int y = 0; y < *h; y++) {
        const uint8_t* r = raw.data() + y * (row + 1);
        EXPECT_EQ(r[0], 1); // Sub
        // Sub stores the difference from the same channel of the pixel to the left, 4 bytes back;
        // the first pixel of a row has none and adds 0. The sum wraps at 256: 250 stored after a
        // 10 gives 4.
        for (size_t i = 0; i < row; i++)
            out.push_back(uint8_t(r[1 + i] + (i >= 4 ? out[out.size() - 4] : 0)));
    }
    return out;
}

TEST(BridgePng, DecodesToTheScreen) {
    for (bool smooth : {true, false}) {
        Screen s = noisy_screen(11, smooth);
        std::string png = encode_png(s.pixels.data(), SCREEN_WIDTH, SCREEN_HEIGHT);
        int w = 0, h = 0;
        std::vector<uint8_t> pixels = read_png(png, &w, &h);
        EXPECT_EQ(w, SCREEN_WIDTH);
        EXPECT_EQ(h, SCREEN_HEIGHT);
        EXPECT_TRUE(pixels == s.pixels);
    }
}

} // namespace
} // namespace bridge
