// Text drawing and the UTF-8 decoder: cells, clipping, blank cells for
// characters without a glyph, and reads bounded by the text's length.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "arch/host.h"
#include "gfx/text.h"
#include "gfx/utf8.h"

namespace {

constexpr uint8_t BACKGROUND = 0x40; // every byte, A included, so untouched A shows
constexpr Color INK{236, 238, 248};

Str str(const std::string& s) {
    return Str{s.data(), static_cast<uint32_t>(s.size())};
}

using Screen = std::vector<uint32_t>;

Screen visible() {
    const uint32_t* p = pixel_at(FRAMEBUFFER_BASE, 0, 0);
    return Screen(p, p + SCREEN_WIDTH * SCREEN_HEIGHT);
}

Screen blank_screen() {
    return Screen(SCREEN_WIDTH * SCREEN_HEIGHT, 0x40404040u);
}

// What a line of cells must look like, written from the drawing rules with a
// true division: one 7-pixel cell per entry of `cells` (characters without a
// glyph give blank cells), zero coverage and columns past 639 skipped.
void model_line(Screen& s, uint64_t x, uint32_t y, const std::string& cells, Color c) {
    for (size_t k = 0; k < cells.size(); ++k, x += 7) {
        const Glyph* g = glyph_for(static_cast<uint8_t>(cells[k]));
        if (g == nullptr) continue;
        for (uint32_t r = 0; r < 16; ++r) {
            for (uint32_t j = 0; j < g->rows[r].len; ++j) {
                const uint32_t a = g->rows[r].coverage[j];
                if (a == 0 || x + j > 639) continue;
                uint32_t& p = s[(y + r) * SCREEN_WIDTH + x + j];
                p = blend_channel(p & 0xFF, c.r, a) | blend_channel(p >> 8 & 0xFF, c.g, a) << 8 |
                    blend_channel(p >> 16 & 0xFF, c.b, a) << 16 | 0xFF000000u;
            }
        }
    }
}

// The first differing pixel, as text, or "" when the screens agree.
std::string first_difference(const Screen& got, const Screen& want) {
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i]) continue;
        char buf[96];
        snprintf(buf, sizeof buf, "pixel (%zu, %zu) is %08X, expected %08X", i % SCREEN_WIDTH,
                 i / SCREEN_WIDTH, got[i], want[i]);
        return buf;
    }
    return "";
}

// A blank cell in a model line: 0x7F has no glyph.
const std::string BLANK = "\x7F";

} // namespace

// Every case draws onto the plain background and must give exactly the
// modelled screen, pixel for pixel over the whole surface.
TEST(DrawText, MatchesTheCellModel) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t x, y;
        std::string cells;
    };
    const Case cases[] = {
        {"empty", "", 10, 10, ""},
        {"space moves the pen", "A B", 100, 40, "A B"},
        {"line feed is a blank cell", "A\nB", 100, 60, "A" + BLANK + "B"},
        {"em dash is one blank cell",
         "A\xE2\x80\x94"
         "B",
         100, 80, "A" + BLANK + "B"},
        {"2- and 4-byte sequences", "\xC3\xA9x\xF0\x9F\x98\x80y", 5, 100,
         BLANK + "x" + BLANK + "y"},
        {"truncated at the end", "A\xE2\x80", 100, 120, "A" + BLANK},
        {"stray continuation bytes",
         "A\x80\xBF"
         "B",
         100, 140, "A" + BLANK + BLANK + "B"},
        {"clip at 637", "WWW", 637, 160, "WWW"},
        {"clip after a full cell", "Hello", 630, 180, "Hello"},
        {"left and bottom edges", "Ag|", 0, 384, "Ag|"},
        {"all printable ASCII",
         std::string(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRS"
                     "TUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"),
         0, 200,
         std::string(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]"
                     "^_`abcdefghijklmnopqrstuvwxyz{|}~")},
    };
    for (const Case& k : cases) {
        arch::host::fill_surfaces(BACKGROUND);
        draw_text(k.x, k.y, str(k.text), INK);
        Screen want = blank_screen();
        model_line(want, k.x, k.y, k.cells, INK);
        EXPECT_EQ(first_difference(visible(), want), "") << k.name;
    }
}

// The B of "A B" is the B drawn on its own 14 pixels to the right.
TEST(DrawText, SpaceTakesACellOfSevenPixels) {
    arch::host::fill_surfaces(BACKGROUND);
    draw_text(50, 50, "A"_s, INK);
    draw_text(64, 50, "B"_s, INK);
    const Screen apart = visible();
    arch::host::fill_surfaces(BACKGROUND);
    draw_text(50, 50, "A B"_s, INK);
    EXPECT_EQ(first_difference(visible(), apart), "");
}

// From x = 637 only columns 637..639 of the first cell can change, and the
// next row's left edge never does.
TEST(DrawText, ClipsAtTheRightEdgeWithoutWrapping) {
    arch::host::fill_surfaces(BACKGROUND);
    draw_text(637, 100, "HHHH"_s, INK);
    const Screen s = visible();
    bool inked = false;
    for (uint32_t y = 0; y < SCREEN_HEIGHT; ++y) {
        for (uint32_t x = 0; x < SCREEN_WIDTH; ++x) {
            const bool changed = s[y * SCREEN_WIDTH + x] != 0x40404040u;
            inked |= changed;
            if (changed) {
                ASSERT_TRUE(x >= 637 && y >= 100 && y < 116) << "(" << x << ", " << y << ")";
            }
        }
    }
    EXPECT_TRUE(inked) << "the left stem of H falls on columns 637..639";
}

// Full coverage gives exactly the colour; zero coverage leaves all four bytes.
TEST(DrawText, FullCoverageIsTheColourAndZeroKeepsThePixel) {
    uint32_t tested_full = 0;
    for (uint32_t cp = 0x21; cp <= 0x7E; ++cp) {
        const Glyph& g = *glyph_for(cp);
        arch::host::fill_surfaces(BACKGROUND);
        const char text = static_cast<char>(cp);
        draw_text(300, 200, Str{&text, 1}, INK);
        for (uint32_t r = 0; r < 16; ++r) {
            for (uint32_t j = 0; j < 7; ++j) {
                const uint8_t a = g.rows[r].coverage[j];
                const uint32_t p = *pixel_at(FRAMEBUFFER_BASE, 300 + j, 200 + r);
                if (a == 0) {
                    EXPECT_EQ(p, 0x40404040u) << "U+" << cp;
                } else if (a == 255) {
                    EXPECT_EQ(p, 0xFFF8EEECu) << "U+" << cp;
                }
                tested_full += a == 255;
            }
        }
    }
    EXPECT_GT(tested_full, 0u) << "the font has no full-coverage pixel to test";
}

// The typed boot log's form: glyph rows beyond last_row are not drawn.
TEST(BlendGlyph, SkipsRowsBeyondLastRow) {
    arch::host::fill_surfaces(BACKGROUND);
    blend_glyph(10, 90, *glyph_for('|'), INK, 100);
    Screen want = blank_screen();
    model_line(want, 10, 90, "|", INK);
    for (uint32_t y = 101; y < 106; ++y)
        for (uint32_t x = 10; x < 17; ++x) want[y * SCREEN_WIDTH + x] = 0x40404040u;
    EXPECT_EQ(first_difference(visible(), want), "");
}

TEST(Utf8Decode, ValidSequencesDecodeExactly) {
    struct Case {
        std::string bytes;
        uint32_t code_point, size;
    };
    const Case cases[] = {
        {"A", 0x41, 1},
        {std::string(1, '\0'), 0, 1},
        {"\x7F", 0x7F, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xC3\xA9", 0xE9, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xE2\x80\x94", 0x2014, 3},
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
    };
    for (const Case& k : cases) {
        // Alone, and after a prefix with more text behind it.
        const std::string framed = "xy" + k.bytes + "z";
        for (const auto& [text, pos] : {std::pair{k.bytes, 0u}, std::pair{framed, 2u}}) {
            const Decoded d = utf8_decode(str(text), pos);
            EXPECT_EQ(d.code_point, k.code_point) << "U+" << std::hex << k.code_point;
            EXPECT_EQ(d.size, k.size) << "U+" << std::hex << k.code_point;
        }
    }
}

// A malformed sequence is one code point without a glyph, and the decoder
// never steps past the text's length, even when the bytes in memory after it
// would complete the sequence.
TEST(Utf8Decode, MalformedSequencesStayInsideTheText) {
    struct Case {
        const char* memory; // the text is the first len bytes
        uint32_t len, pos, size;
    };
    const Case cases[] = {
        {"\x80", 1, 0, 1},
        {"\xBF"
         "A",
         2, 0, 1},
        {"\xC3\xA9", 1, 0, 1},
        {"A\xE2\x80\x94", 3, 1, 2},
        {"\xE2\x80\x94", 1, 0, 1},
        {"\xF0\x9F\x98\x80", 3, 0, 3},
        {"\xF0\x9F\x98\x80", 1, 0, 1},
    };
    for (const Case& k : cases) {
        const Decoded d = utf8_decode(Str{k.memory, k.len}, k.pos);
        EXPECT_EQ(d.code_point, INVALID_CODE_POINT) << "len " << k.len;
        EXPECT_EQ(glyph_for(d.code_point), nullptr);
        EXPECT_EQ(d.size, k.size) << "len " << k.len;
    }
}

// The text sits in a heap block of exactly its size: the sanitiser stops the
// test on any read past the end.
TEST(Utf8Decode, TruncatedTailReadsNothingPastTheBlock) {
    for (const std::string tail : {"A\xE2\x80", "A\xC3", "A\xF0\x9F\x98", "\xE2"}) {
        std::unique_ptr<char[]> block(new char[tail.size()]);
        memcpy(block.get(), tail.data(), tail.size());
        const Str text{block.get(), static_cast<uint32_t>(tail.size())};
        arch::host::fill_surfaces(BACKGROUND);
        draw_text(20, 20, text, INK);
        Screen want = blank_screen();
        model_line(want, 20, 20, tail[0] == 'A' ? "A" + BLANK : BLANK, INK);
        EXPECT_EQ(first_difference(visible(), want), "");
        EXPECT_EQ(count_code_points(text), tail[0] == 'A' ? 2u : 1u);
    }
}

TEST(CountCodePoints, CountsAsTheDecoderSplits) {
    struct Case {
        std::string text;
        uint32_t n;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"A\xE2\x80\x94"
         "B",
         3},
        {"\xC3\xA9\xF0\x9F\x98\x80", 2},
        {"A\xE2\x80", 2},
        {"\x80\x80\x80", 3},
        {"\xF0\x9F", 1},
    };
    for (const Case& k : cases) EXPECT_EQ(count_code_points(str(k.text)), k.n) << k.text;
}
