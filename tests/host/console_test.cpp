// The framebuffer console: cells, line feeds, the clear, the fallback glyph,
// pixel formats and the buffer bound, over the visible surface and over
// small exact-size buffers.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arch/host.h"
#include "gfx/font.h"
#include "gfx/surface.h"
#include "gfx/utf8.h"
#include "reference/console_reference.h"
#include "src/console.h"
#include "src/main.h"
#include "support/panic_capture.h"

namespace {

// Checks the framebuffer console byte for byte. Most tests fill a surface or heap buffer with a
// marker byte, build the expected image beside it, run the console on the real memory and compare
// the two whole, so a stray write fails as surely as a missing one. Simple layouts get their
// expected image from the painters below, which neither wrap nor feed lines; extreme and random
// geometries get it from the reference console. The expected image must be copied before the
// console draws, since it starts from the bytes then in memory.
constexpr uint8_t UNTOUCHED = 0xAA;

FbConsole screen_console(uint64_t x = 4, uint64_t y = 24) {
    return FbConsole{FRAMEBUFFER_BASE, SCREEN_BYTES, 640, 400, 640, 4, 7, x, y};
}

std::vector<uint8_t> screen_bytes() {
    const auto* p = reinterpret_cast<const uint8_t*>(FRAMEBUFFER_BASE);
    return std::vector<uint8_t>(p, p + SCREEN_BYTES);
}

// What one cell of code point cp at (x, y) leaves in the image, per the
// console's rules for an in-range geometry.
void paint_cell(std::vector<uint8_t>& img, const FbConsole& g, uint64_t x, uint64_t y,
                uint32_t cp) {
    // A code point without a glyph takes the one for '?', so callers can pass a missing character
    // and still get the expected cell.
    const Glyph* glyph = glyph_for(cp) ? glyph_for(cp) : glyph_for('?');
    // Coverage fills at most the first three bytes of a pixel: 2 bytes per pixel gives 2, while 4
    // and 5 both give 3 and leave the rest as it was.
    const uint64_t n = g.bytes_per_pixel < 3 ? g.bytes_per_pixel : 3;
    for (uint32_t r = 0; r < GLYPH_HEIGHT; ++r)
        for (uint32_t j = 0; j < glyph->rows[r].len; ++j) {
            const uint64_t o = ((y + r) * g.stride + x + j) * g.bytes_per_pixel;
            // A pixel whose coverage bytes don't all fit is left out whole, never cut short. The
            // offset above is plain 64-bit arithmetic, so this painter suits only geometries whose
            // products stay in range.
            if (o + n > g.buffer_len) continue;
            memset(&img[o], glyph->rows[r].coverage[j], n);
        }
}

void paint_line(std::vector<uint8_t>& img, const FbConsole& g, uint64_t x, uint64_t y,
                const std::string& ascii) {
    // The cast keeps a char above 0x7F from becoming a huge code point through sign extension.
    // Nothing wraps here, so the caller must pass text that fits on one line.
    for (char ch : ascii) paint_cell(img, g, x, y, static_cast<uint8_t>(ch)), x += g.glyph_advance;
}

class Console : public ::testing::Test {
  protected:
    void SetUp() override {
        arch::host::fill_surfaces(UNTOUCHED);
        panic_capture::reset_panic_state();
    }
    void TearDown() override { panic_capture::reset_panic_state(); }
};

// A heap buffer of exactly len bytes (ASan catches any byte beyond it).
struct ExactBuffer {
    size_t len;
    std::unique_ptr<uint8_t[]> bytes;
    // Length zero still allocates one byte, but len stays 0 and copy() then returns an empty
    // image.
    explicit ExactBuffer(size_t n, uint8_t fill) : len(n), bytes(new uint8_t[n ? n : 1]) {
        memset(bytes.get(), fill, n);
    }
    uint64_t address() const { return reinterpret_cast<uint64_t>(bytes.get()); }
    std::vector<uint8_t> copy() const { return {bytes.get(), bytes.get() + len}; }
};

} // namespace

TEST_F(Console, CarriageReturnIgnoredLineFeedStartsTheNextLine) {
    FbConsole c = screen_console();
    std::vector<uint8_t> want = screen_bytes();
    paint_line(want, c, 4, 24, "ab");
    paint_line(want, c, 4, 42, "cd");
    EXPECT_TRUE(write_str(c, "ab\r\ncd"_s));
    // The line feed puts x back at 4 and adds 18 to y, 24 to 42; the two cells of "cd" then move x
    // by 7 each, to 18.
    EXPECT_EQ(c.cursor_x, 18u);
    EXPECT_EQ(c.cursor_y, 42u);
    EXPECT_TRUE(screen_bytes() == want);
}

TEST_F(Console, PanicReportOnTheInstalledConsole) {
    CONSOLE.console = OptionalConsole{true, screen_console()};
    std::vector<uint8_t> want = screen_bytes();
    const FbConsole& g = CONSOLE.console.value;
    paint_line(want, g, 4, 42, "*** PANIC ***");
    paint_line(want, g, 4, 60, "panicked at src/x:7:3:");
    paint_line(want, g, 4, 78, "hello");
    const FmtArgs hello = format_args("hello"_s);
    // On the host the handler ends by throwing Halted, which lets the test go on and inspect what
    // it left behind.
    EXPECT_THROW(panic_handler(PanicInfo{SourceLocation{"src/x", 7, 3}, hello}),
                 arch::host::Halted);
    EXPECT_EQ(CONSOLE.console.value.cursor_x, 4u);
    // Four line feeds of 18 rows from 24: one before the report, one after each of its three
    // lines.
    EXPECT_EQ(CONSOLE.console.value.cursor_y, 96u);
    // Row 24 keeps its old bytes: the report opens with a line feed.
    EXPECT_TRUE(screen_bytes() == want);
    EXPECT_EQ(CONSOLE.lock, 0);
    EXPECT_TRUE(arch::host::port_log().empty());
}

TEST_F(Console, FullScreenClearsBelowTheHeaderBandAndStartsAtTheTop) {
    FbConsole c = screen_console(100, 366);
    write_str(c, "\n"_s);
    EXPECT_EQ(c.cursor_x, 4u);
    EXPECT_EQ(c.cursor_y, 384u); // 366 + 34 = 400 still fits
    std::vector<uint8_t> want(SCREEN_BYTES, UNTOUCHED);
    EXPECT_TRUE(screen_bytes() == want);
    // From 384 another line would need 384 + 34 = 418 rows, more than 400, so this feed clears and
    // goes back to the top instead of moving down.
    write_str(c, "\n"_s);
    EXPECT_EQ(c.cursor_x, 4u);
    EXPECT_EQ(c.cursor_y, 24u);
    memset(&want[24 * SCREEN_STRIDE], 0, (400 - 24) * SCREEN_STRIDE); // A bytes too
    EXPECT_TRUE(screen_bytes() == want);
    paint_line(want, c, 4, 24, "Z");
    write_str(c, "Z"_s);
    EXPECT_TRUE(screen_bytes() == want);
}

TEST_F(Console, ClearStopsAtTheBufferLengthAndNeverTouchesTheHeaderBand) {
    // width 10, height 40, stride 12, 2 bytes per pixel: pitch 24, header band
    // 576 bytes, screen 960 bytes.
    struct Case {
        // The clear ends at the smaller of screen and buffer: 1000 keeps its bytes from 960 on,
        // and 700 stops at 700. At 576 or less the header band takes up the whole buffer, so
        // nothing is cleared, yet the cursor still returns to the top.
        size_t buffer_len;
        size_t cleared_from, cleared_to;
    } cases[] = {{960, 576, 960}, {1000, 576, 960}, {700, 576, 700},
                 {577, 576, 577}, {576, 0, 0},      {500, 0, 0}};
    for (const Case& k : cases) {
        ExactBuffer buf(k.buffer_len, UNTOUCHED);
        FbConsole c{buf.address(), k.buffer_len, 10, 40, 12, 2, 7, 9, 30};
        write_str(c, "\n"_s); // 30 + 34 > 40: full
        std::vector<uint8_t> want(k.buffer_len, UNTOUCHED);
        for (size_t o = k.cleared_from; o < k.cleared_to; ++o) want[o] = 0;
        EXPECT_TRUE(buf.copy() == want) << k.buffer_len;
        EXPECT_EQ(c.cursor_y, 24u);
        EXPECT_EQ(c.cursor_x, 4u);
    }
}

TEST_F(Console, CellThatWouldEndPastTheWidthMovesToTheNextLineFirst) {
    struct Case {
        // The move to the next line happens once per cell and isn't tried again: with advance 700
        // the cell still ends at 704, past the width, but is drawn at x 4.
        uint64_t cursor_x, advance;
        uint64_t cell_x, cell_y, end_x;
    } cases[] = {
        {636, 7, 4, 42, 11},    // 643 > 640
        {634, 7, 4, 42, 11},    // 641 > 640
        {633, 7, 633, 24, 640}, // ends exactly at the width: stays
        {4, 700, 4, 42, 704},   // an advance wider than the screen: every cell on its own line
    };
    for (const Case& k : cases) {
        arch::host::fill_surfaces(UNTOUCHED);
        FbConsole c = screen_console(k.cursor_x, 24);
        c.glyph_advance = k.advance;
        std::vector<uint8_t> want = screen_bytes();
        paint_cell(want, c, k.cell_x, k.cell_y, 'W');
        write_str(c, "W"_s);
        EXPECT_EQ(c.cursor_x, k.end_x) << k.cursor_x;
        EXPECT_EQ(c.cursor_y, k.cell_y) << k.cursor_x;
        EXPECT_TRUE(screen_bytes() == want) << k.cursor_x;
    }
}

TEST_F(Console, MissingGlyphsAndMalformedUtf8DrawAQuestionMarkCell) {
    struct Case {
        const char* text;
        // A cut-off sequence such as E2 82 makes one cell for both bytes, while two stray
        // continuation bytes make two. The literal "A\x80" "B" is split because a hex escape would
        // otherwise take the B as a further digit.
        const char* cells; // the code points drawn, '?' for the fallback
    } cases[] = {
        {"\x7F", "?"},
        {"\x01", "?"},
        {"\t", "?"},
        {"\xC3\xA9", "?"},
        {"\xE2\x80\x94", "?"},
        {"\xF0\x9F\x98\x80", "?"},
        {"\x80", "?"},
        {"A\x80"
         "B",
         "A?B"},
        {"\xE2\x82", "?"},
        {"x\xF0\x9F", "x?"},
        {"\xBF\xBF", "??"},
    };
    for (const Case& k : cases) {
        arch::host::fill_surfaces(UNTOUCHED);
        FbConsole c = screen_console();
        std::vector<uint8_t> want = screen_bytes();
        paint_line(want, c, 4, 24, k.cells);
        write_str(c, Str{k.text, static_cast<uint32_t>(strlen(k.text))});
        // The cursor counts cells, not bytes: the four bytes of F0 9F 98 80 move it by one
        // advance, to 11.
        EXPECT_EQ(c.cursor_x, 4 + 7 * strlen(k.cells)) << k.cells;
        EXPECT_TRUE(screen_bytes() == want) << k.cells;
    }
    // The fallback is the "?" glyph itself (once the font has one).
    const Glyph* q = glyph_for('?');
    ASSERT_NE(q, nullptr);
    // The invalid mark has no glyph of its own, so malformed input reaches the '?' cell by the
    // same fallback as a missing character.
    EXPECT_EQ(glyph_for(INVALID_CODE_POINT), nullptr);
}

TEST_F(Console, BytesPerPixelDecideHowManyBytesTakeTheCoverage) {
    for (uint64_t bpp : {0u, 1u, 2u, 3u, 4u, 5u}) {
        const uint64_t w = 30, h = 40, stride = 32;
        const size_t len = stride * h * bpp;
        ExactBuffer buf(len, UNTOUCHED);
        FbConsole c{buf.address(), len, w, h, stride, bpp, 7, 2, 3};
        std::vector<uint8_t> want = buf.copy();
        // With 0 bytes per pixel the image is empty, and paint_cell would index into it, as its
        // bound check lets 0 + 0 > 0 through.
        if (bpp != 0) paint_line(want, c, 2, 3, "H#");
        write_str(c, "H#"_s);
        EXPECT_EQ(c.cursor_x, 16u) << bpp; // the cursor moves even when nothing is drawn
        EXPECT_TRUE(buf.copy() == want) << bpp;
        // From the fourth byte of a pixel on, nothing is ever written.
        for (size_t o = 3; bpp >= 4 && o < len; o += bpp) ASSERT_EQ(buf.bytes[o], UNTOUCHED) << o;
    }
}

TEST_F(Console, NeverWritesAtOrBeyondBufferLen) {
    // The geometry claims far more rows than the buffer holds; the last pixel
    // has room for its 3 coverage bytes but not for a 4th.
    for (size_t len : {size_t{0}, size_t{3}, size_t{206}, size_t{207}, size_t{208}, size_t{1000}}) {
        // Pixel 51 starts at byte 204 and its coverage would end at 207, so length 206 has to
        // leave it out whole, while 207 and 208 have room for it.
        ExactBuffer buf(len, UNTOUCHED);
        FbConsole c{buf.address(), len, 10, 400, 10, 4, 7, 0, 0};
        std::vector<uint8_t> want = buf.copy();
        FbConsole model = c;
        reference::Console(model, want).write_str("Hi\n?|\n\n"_s);
        write_str(c, "Hi\n?|\n\n"_s);
        EXPECT_TRUE(buf.copy() == want) << len;
    }
}

TEST_F(Console, ArbitraryGeometryMatchesTheModelWithoutWrapping) {
    constexpr uint64_t M = UINT64_MAX;
    // The zero buffer address is replaced in the loop. Each shape stresses a sum or product that
    // could leave 64 bits: a stride of 2^62 at 4 bytes per pixel has a pitch of 2^64, which would
    // wrap to 0 and put every row on the first. In the last shape the header band is 2^64 + 8
    // bytes, which would wrap to 8 and let the clear wipe most of the 64-byte buffer.
    const std::vector<FbConsole> shapes = {
        {0, 64, M, M, M, M, M, M, M},
        {0, 64, M, M, 1, 1, M, M - 1, M - 20},
        {0, 64, M, 33, 1, 4, 0, M, 0}, // no room for a second line: clear on every LF
        {0, 64, 8, M, uint64_t{1} << 62, 4, 1, 0, 0},
        {0, 64, 8, 50, 2, uint64_t{1} << 61, 1, 0, 0},
        {0, 64, 0, 0, 0, 0, 0, 0, 0},
        {0, 64, 16, 64, 4, 1, 3, 0, M - 8},       // rows past 2^64
        {0, 64, 16, 40, M / 24 + 1, 1, 3, 0, 30}, // header band past 2^64
    };
    const char text[] = "ab\ncd\xC3\xA9\n\n\rxyz\nq";
    for (size_t i = 0; i < shapes.size(); ++i) {
        ExactBuffer buf(64, UNTOUCHED);
        FbConsole c = shapes[i];
        c.buffer = buf.address();
        std::vector<uint8_t> want = buf.copy();
        // The model runs first, while c still holds its starting cursor, and writes its result
        // into want.
        reference::Console(c, want).write_str(Str{text, sizeof text - 1});
        EXPECT_TRUE(write_str(c, Str{text, sizeof text - 1}));
        EXPECT_TRUE(buf.copy() == want) << "shape " << i;
    }
}

TEST_F(Console, RandomSmallGeometriesMatchTheModel) {
    // The fixed seed gives the same 400 geometries on each run, so a reported round can be
    // repeated.
    std::mt19937_64 rng(7);
    const char text[] = "Quorvel\n\r~{}?\xE2\x94\x80\n0123456789\n\n\n";
    for (int round = 0; round < 400; ++round) {
        auto pick = [&](uint64_t n) { return rng() % n; };
        const size_t len = pick(3000);
        ExactBuffer buf(len, UNTOUCHED);
        // Braced initialisers are evaluated left to right, so the draws reach the fields in a
        // fixed order. Zero is possible for each, the stride may be below the width, and the
        // cursor may start outside the screen.
        FbConsole c{buf.address(), len,      pick(60), pick(90), pick(70),
                    pick(6),       pick(12), pick(70), pick(90)};
        std::vector<uint8_t> want = buf.copy();
        reference::Console model(c, want);
        model.write_str(Str{text, sizeof text - 1});
        write_str(c, Str{text, sizeof text - 1});
        ASSERT_TRUE(buf.copy() == want) << "round " << round;
        EXPECT_EQ(c.cursor_x, static_cast<uint64_t>(model.x));
        EXPECT_EQ(c.cursor_y, static_cast<uint64_t>(model.y));
    }
}

TEST_F(Console, WriteCharEncodesOneToFourBytes) {
    struct Case {
        // The values sit on both sides of each change in encoded length: 0x7F and 0x80, 0x7FF and
        // 0x800, 0xFFFF and 0x10000, then the last code point and the first one past it.
        uint32_t cp;
        std::string bytes;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x2014, "\xE2\x80\x94"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xEF\xBF\xBD"}, // beyond Unicode: the invalid mark
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const Case& k : cases) {
        char out[UTF8_MAX_BYTES];
        const uint32_t n = encode_utf8(k.cp, out);
        EXPECT_EQ(std::string(out, n), k.bytes) << std::hex << k.cp;
        const Decoded d = utf8_decode(Str{out, n}, 0);
        EXPECT_EQ(d.size, n);
        EXPECT_EQ(d.code_point, k.cp <= 0x10FFFF ? k.cp : INVALID_CODE_POINT);
        // Through the console: one cell, the glyph or the fallback.
        arch::host::fill_surfaces(UNTOUCHED);
        FbConsole c = screen_console();
        std::vector<uint8_t> want = screen_bytes();
        paint_cell(want, c, 4, 24, k.cp);
        EXPECT_TRUE(write_char(c, k.cp));
        EXPECT_EQ(c.cursor_x, 11u);
        EXPECT_TRUE(screen_bytes() == want) << std::hex << k.cp;
    }
}

TEST_F(Console, OperationTableReachesTheSameConsole) {
    FbConsole direct = screen_console(), through = screen_console();
    const FmtArg args[] = {fmt_unsigned(7), fmt_str("ok"_s)};
    const FmtArgs text = format_args("n={}\n{}"_s, args);
    write_fmt(direct, text);
    const std::vector<uint8_t> once = screen_bytes();
    // Refilling removes the direct console's pixels; otherwise the comparison would pass even if
    // the table drew nothing.
    arch::host::fill_surfaces(UNTOUCHED);
    FB_CONSOLE_OPS.write_fmt(&through, text);
    EXPECT_TRUE(screen_bytes() == once);
    EXPECT_EQ(through.cursor_x, direct.cursor_x);
    EXPECT_EQ(through.cursor_y, direct.cursor_y);
    FB_CONSOLE_OPS.write_str(&through, "A"_s);
    FB_CONSOLE_OPS.write_char(&through, 'B');
    EXPECT_EQ(through.cursor_x, direct.cursor_x + 14);
}
