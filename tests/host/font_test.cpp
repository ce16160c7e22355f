// The shipped font table: its metrics, its lookup, its shared rows, and that
// the generator still produces it byte for byte.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/font.h"

namespace {

// Ink in row 11 under a capital or an x-height letter must stay this light:
// it is the overshoot of a curve, not a stroke.
constexpr uint8_t LIGHT_ROW_MAX = 64;

const char* const NOTO_MONO = "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf";

const Glyph& glyph(char c) {
    return *FONT[static_cast<uint8_t>(c) - FONT_FIRST];
}

uint8_t row_max(const Glyph& g, uint32_t r) {
    uint8_t m = 0;
    for (uint32_t j = 0; j < g.rows[r].len; ++j)
        if (g.rows[r].coverage[j] > m) m = g.rows[r].coverage[j];
    return m;
}

// First and last rows with any ink, or -1 for a blank glyph.
int first_ink_row(const Glyph& g) {
    for (uint32_t r = 0; r < GLYPH_HEIGHT; ++r)
        if (row_max(g, r) != 0) return int(r);
    return -1;
}

int last_ink_row(const Glyph& g) {
    for (int r = GLYPH_HEIGHT - 1; r >= 0; --r)
        if (row_max(g, uint32_t(r)) != 0) return r;
    return -1;
}

std::string printable(char c) {
    return std::string("'") + c + "'";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(FontMetrics, EveryRowHasSevenColumnsAndTheEdgeRowsAreBlank) {
    for (uint32_t i = 0; i < FONT_GLYPHS; ++i) {
        const Glyph& g = *FONT[i];
        for (uint32_t r = 0; r < GLYPH_HEIGHT; ++r) {
            ASSERT_NE(g.rows[r].coverage, nullptr) << "glyph " << i << " row " << r;
            EXPECT_EQ(g.rows[r].len, GLYPH_WIDTH) << "glyph " << i << " row " << r;
        }
        for (uint32_t r : {0u, 1u, 14u, 15u}) EXPECT_EQ(row_max(g, r), 0) << "glyph " << i;
        if (i != 0) {
            EXPECT_NE(first_ink_row(g), -1) << "glyph " << i << " is blank";
        }
    }
    EXPECT_EQ(first_ink_row(glyph(' ')), -1);
}

TEST(FontMetrics, FirstAndLastInkRows) {
    struct Rule {
        const char* chars;
        int first; // first ink row, -1: not fixed by this rule
        int last;  // last ink row, -1: not fixed by this rule
    };
    const Rule rules[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 3, -1},
        {"Q", -1, 12},
        {"acemnorsuvwxz", 5, -1},
        {"bdfhiklj`|*$", 2, -1}, // ascenders, j, grave, bar, asterisk, dollar
        {"gjpqy|", -1, 13},
        {"_", 11, 12},
    };
    for (const Rule& rule : rules) {
        for (const char* c = rule.chars; *c; ++c) {
            if (rule.first >= 0) {
                EXPECT_EQ(first_ink_row(glyph(*c)), rule.first) << printable(*c);
            }
            if (rule.last >= 0) {
                EXPECT_EQ(last_ink_row(glyph(*c)), rule.last) << printable(*c);
            }
        }
    }
}

// Capitals, digits and x-height letters sit on the baseline under row 10;
// only a curve's overshoot may add a light row 11.
TEST(FontMetrics, BaselineWithLightOvershoot) {
    const std::string on_baseline = "ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789acemnorsuvwxz";
    for (char c : on_baseline) {
        const Glyph& g = glyph(c);
        EXPECT_GT(row_max(g, 10), LIGHT_ROW_MAX) << printable(c) << " does not reach the baseline";
        EXPECT_LE(row_max(g, 11), LIGHT_ROW_MAX) << printable(c);
        EXPECT_LE(last_ink_row(g), 11) << printable(c);
    }
}

TEST(FontMetrics, UnderscoreFillsAllSevenColumnsOfRows11And12) {
    const Glyph& g = glyph('_');
    for (uint32_t r : {11u, 12u})
        for (uint32_t j = 0; j < GLYPH_WIDTH; ++j)
            EXPECT_NE(g.rows[r].coverage[j], 0) << "row " << r << " column " << j;
}

TEST(GlyphFor, CoversExactly0x20To0x7E) {
    EXPECT_EQ(glyph_for(0x1F), nullptr);
    EXPECT_EQ(glyph_for(0), nullptr);
    EXPECT_EQ(glyph_for(0x7F), nullptr);
    EXPECT_EQ(glyph_for(0x2014), nullptr);
    EXPECT_EQ(glyph_for(0xFFFFFFFF), nullptr);
    ASSERT_EQ(glyph_for(0x20), FONT[0]);
    EXPECT_EQ(first_ink_row(*glyph_for(0x20)), -1);
    ASSERT_EQ(glyph_for(0x7E), FONT[94]);
    // The tilde is a wave in the middle of the cell, at neither edge.
    EXPECT_GE(first_ink_row(*glyph_for(0x7E)), 4);
    EXPECT_LE(last_ink_row(*glyph_for(0x7E)), 8);
    for (uint32_t cp = 0x20; cp <= 0x7E; ++cp) EXPECT_EQ(glyph_for(cp), FONT[cp - 0x20]);
}

// Distinct rows are stored once: equal bytes mean the same storage, so the
// 1520 row views of the font resolve to far fewer stored rows.
TEST(FontStorage, EqualRowsShareOneStoredRow) {
    std::map<std::vector<uint8_t>, const uint8_t*> stored;
    std::set<const uint8_t*> distinct;
    uint32_t zero_refs = 0;
    for (uint32_t i = 0; i < FONT_GLYPHS; ++i) {
        for (const GlyphRow& row : FONT[i]->rows) {
            const std::vector<uint8_t> bytes(row.coverage, row.coverage + row.len);
            auto [it, fresh] = stored.emplace(bytes, row.coverage);
            EXPECT_EQ(it->second, row.coverage) << "glyph " << i << ": a second copy of a row";
            distinct.insert(row.coverage);
            zero_refs += bytes == std::vector<uint8_t>(GLYPH_WIDTH, 0);
        }
    }
    EXPECT_EQ(distinct.size(), stored.size());
    EXPECT_LT(distinct.size(), 700u);
    EXPECT_GT(zero_refs, 700u) << "the blank row should be the most shared";
}

TEST(FontStorage, GlyphRecordsLieInCodePointOrder) {
    for (uint32_t i = 1; i < FONT_GLYPHS; ++i) EXPECT_EQ(FONT[i], FONT[i - 1] + 1) << i;
}

// The checked-in table is exactly what the generator makes of the system's
// font, so nobody hand-edits it and the generator never drifts.
TEST(FontGenerator, ReproducesTheTableByteForByte) {
    FILE* font = fopen(NOTO_MONO, "rb");
    if (font == nullptr) {
        // Under CI the set-up installs the font: a skip there is a broken set-up.
        const char* ci = getenv("CI");
        if (ci != nullptr && strcmp(ci, "true") == 0) FAIL() << "fonts-noto-mono not installed";
        GTEST_SKIP() << "fonts-noto-mono not installed";
    }
    fclose(font);
    const std::string fontgen = QUORVEL_BINARY_DIR "/fontgen";
    ASSERT_EQ(access(fontgen.c_str(), X_OK), 0) << fontgen << " is not built (needs FreeType)";
    char out[] = "/tmp/font_data_XXXXXX";
    const int fd = mkstemp(out);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string cmd = "'" + fontgen + "' '" + NOTO_MONO + "' '" + out + "'";
    const int rc = system(cmd.c_str());
    const std::string made = read_file(out);
    unlink(out);
    ASSERT_EQ(rc, 0) << cmd;
    const std::string shipped = read_file(QUORVEL_SOURCE_DIR "/gfx/font_data.cpp");
    EXPECT_TRUE(made == shipped) << "gfx/font_data.cpp differs from the generator's output: "
                                    "run `make font`";
}
