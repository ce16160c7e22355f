// fontgen: renders printable ASCII of Noto Sans Mono into the kernel's 7 x 16
// anti-aliased font and writes it as the C++ constant table gfx/font_data.cpp.
//
//   fontgen FONT.ttf OUT.cpp     write the table
//   fontgen FONT.ttf --dump      print every cell's coverage as text
//
// The rendering is FreeType's unhinted outline rasteriser at 11 pixels per em:
// hinting would snap stems and bars to whole pixels, and the kernel's text is
// meant to keep the typeface's own proportions (the crossbar of "H" falls
// between two rows). The output depends only on the font file and FreeType's
// rasteriser, so running it twice gives the same bytes.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int CELL_WIDTH = 7;   // the kernel's pen advance
constexpr int CELL_HEIGHT = 16; // rows per cell
constexpr uint32_t FIRST = 0x20, LAST = 0x7E;
constexpr int GLYPHS = LAST - FIRST + 1;
// 11 px per em in 26.6 fixed point: cap height 714/1000 em lands on 7.85 px,
// so capitals fill rows 3..10, x-height (536) rows 5..10, ascenders (760)
// reach into row 2 and descenders (-240) end in row 13.
constexpr long PIXELS_PER_EM_26_6 = 11 * 64;
// The baseline is the top edge of row 11: rows 0..10 lie above it.
constexpr int BASELINE_ROW = 11;
// Blank border around the cell in the render canvas: one em on every side, so
// any ink a glyph puts outside its cell lands on the canvas and is caught.
constexpr int MARGIN = 11;
constexpr int CANVAS_WIDTH = CELL_WIDTH + 2 * MARGIN;
constexpr int CANVAS_HEIGHT = CELL_HEIGHT + 2 * MARGIN;
// Layout of the generated source, to stay within 100 columns.
constexpr size_t ROWS_PER_LINE = 2;
constexpr int GLYPHS_PER_LINE = 7;

using Row = std::array<uint8_t, CELL_WIDTH>;
using Cell = std::array<Row, CELL_HEIGHT>;
using Canvas = std::array<uint8_t, CANVAS_WIDTH * CANVAS_HEIGHT>;

struct Font {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;

    ~Font() {
        if (face != nullptr) FT_Done_Face(face);
        if (lib != nullptr) FT_Done_FreeType(lib);
    }
};

bool open_font(Font& font, const char* path) {
    if (FT_Init_FreeType(&font.lib) != 0) return false;
    if (FT_New_Face(font.lib, path, 0, &font.face) != 0) return false;
    return FT_Set_Char_Size(font.face, 0, PIXELS_PER_EM_26_6, 72, 72) == 0;
}

// The outline rasteriser puts the outline's origin at the canvas's lower-left
// corner and fills the buffer top row first (positive pitch).
bool render_canvas(const Font& font, uint32_t code_point, Canvas& canvas) {
    if (FT_Load_Char(font.face, code_point, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0)
        return false;
    FT_Outline* outline = &font.face->glyph->outline;
    const int baseline_from_bottom = MARGIN + CELL_HEIGHT - BASELINE_ROW;
    FT_Outline_Translate(outline, MARGIN * 64, baseline_from_bottom * 64);
    canvas.fill(0);
    FT_Bitmap bitmap{};
    bitmap.rows = CANVAS_HEIGHT;
    bitmap.width = CANVAS_WIDTH;
    bitmap.pitch = CANVAS_WIDTH;
    bitmap.buffer = canvas.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    return FT_Outline_Get_Bitmap(font.lib, outline, &bitmap) == 0;
}

bool inside_cell(int x, int y) {
    return x >= MARGIN && x < MARGIN + CELL_WIDTH && y >= MARGIN && y < MARGIN + CELL_HEIGHT;
}

// The cell of one code point; false when rendering fails or ink would be cut
// off by the cell's edges.
bool render_cell(const Font& font, uint32_t code_point, Cell& cell) {
    Canvas canvas;
    if (!render_canvas(font, code_point, canvas)) return false;
    bool whole = true;
    for (int y = 0; y < CANVAS_HEIGHT; ++y) {
        for (int x = 0; x < CANVAS_WIDTH; ++x) {
            const uint8_t a = canvas[y * CANVAS_WIDTH + x];
            if (inside_cell(x, y))
                cell[y - MARGIN][x - MARGIN] = a;
            else if (a != 0)
                whole = false;
        }
    }
    if (!whole) fprintf(stderr, "fontgen: ink of U+%04X falls outside the cell\n", code_point);
    return whole;
}

// Distinct rows in order of first use; the blank row comes first.
struct RowTable {
    std::vector<Row> rows;
    std::map<Row, size_t> index;

    RowTable() { add(Row{}); }
    size_t add(const Row& row) {
        auto [it, fresh] = index.emplace(row, rows.size());
        if (fresh) rows.push_back(row);
        return it->second;
    }
};

std::string char_comment(uint32_t code_point) {
    char buf[32];
    if (code_point == '\\')
        snprintf(buf, sizeof buf, "0x%02X backslash", code_point);
    else
        snprintf(buf, sizeof buf, "0x%02X '%c'", code_point, static_cast<char>(code_point));
    return buf;
}

// Two rows a line, each line commented with the index of its first row.
void emit_rows(std::string& out, const RowTable& table) {
    out += "// Every distinct coverage row once, in order of first use; row 0 is blank.\n"
           "// Each line notes the index of its first row.\n";
    out += "constexpr uint8_t ROWS[" + std::to_string(table.rows.size()) + "][GLYPH_WIDTH] = {\n";
    for (size_t i = 0; i < table.rows.size(); i += ROWS_PER_LINE) {
        std::string line = "   ";
        for (size_t k = i; k < i + ROWS_PER_LINE && k < table.rows.size(); ++k) {
            line += " {";
            for (int j = 0; j < CELL_WIDTH; ++j)
                line += std::to_string(table.rows[k][j]) + (j + 1 < CELL_WIDTH ? ", " : "},");
        }
        out += line + " // " + std::to_string(i) + "\n";
    }
    out += "};\n\n";
}

// Two lines a glyph, the second commented with its code point.
void emit_glyphs(std::string& out, const std::vector<std::array<size_t, CELL_HEIGHT>>& glyphs) {
    out += "constexpr GlyphRow R(uint32_t i) { return GlyphRow{ROWS[i], GLYPH_WIDTH}; }\n\n";
    out += "// 16 row views per glyph, top row first, in code-point order.\n";
    out += "constexpr Glyph GLYPHS[FONT_GLYPHS] = {\n";
    for (size_t g = 0; g < glyphs.size(); ++g) {
        out += "    {{";
        for (int r = 0; r < CELL_HEIGHT; ++r) {
            out += "R(" + std::to_string(glyphs[g][r]) + ")";
            if (r + 1 == CELL_HEIGHT / 2)
                out += ",\n      ";
            else if (r + 1 < CELL_HEIGHT)
                out += ", ";
        }
        out += "}}, // " + char_comment(FIRST + static_cast<uint32_t>(g)) + "\n";
    }
    out += "};\n\n";
}

void emit_font(std::string& out) {
    out += "const Glyph* const FONT[FONT_GLYPHS] = {\n";
    for (int g = 0; g < GLYPHS; g += GLYPHS_PER_LINE) {
        out += "   ";
        for (int i = g; i < g + GLYPHS_PER_LINE && i < GLYPHS; ++i)
            out += " &GLYPHS[" + std::to_string(i) + "],";
        out += "\n";
    }
    out += "};\n";
}

std::string emit(const std::vector<Cell>& cells) {
    RowTable table;
    std::vector<std::array<size_t, CELL_HEIGHT>> glyphs(cells.size());
    for (size_t g = 0; g < cells.size(); ++g)
        for (int r = 0; r < CELL_HEIGHT; ++r) glyphs[g][r] = table.add(cells[g][r]);
    std::string out = "// Generated by tools/fontgen (`make font`) from Noto Sans Mono Regular,\n"
                      "// rendered unhinted at 11 px per em with the baseline under row 10.\n"
                      "// Do not edit by hand.\n"
                      "#include \"gfx/font.h\"\n\n"
                      "namespace {\n\n"
                      "// clang-format off\n";
    emit_rows(out, table);
    emit_glyphs(out, glyphs);
    out += "} // namespace\n\n";
    emit_font(out);
    out += "// clang-format on\n";
    return out;
}

void dump(const std::vector<Cell>& cells) {
    for (size_t g = 0; g < cells.size(); ++g) {
        printf("%s\n", char_comment(FIRST + static_cast<uint32_t>(g)).c_str());
        for (int r = 0; r < CELL_HEIGHT; ++r) {
            printf("%2d ", r);
            for (int j = 0; j < CELL_WIDTH; ++j) printf(" %3u", cells[g][r][j]);
            printf("\n");
        }
    }
}

bool write_file(const char* path, const std::string& text) {
    FILE* f = fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fontgen FONT.ttf OUT.cpp | fontgen FONT.ttf --dump\n");
        return 2;
    }
    Font font;
    if (!open_font(font, argv[1])) {
        fprintf(stderr, "fontgen: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<Cell> cells(GLYPHS);
    bool ok = true;
    for (uint32_t cp = FIRST; cp <= LAST; ++cp) ok = render_cell(font, cp, cells[cp - FIRST]) && ok;
    if (!ok) return 1;
    if (strcmp(argv[2], "--dump") == 0) {
        dump(cells);
        return 0;
    }
    if (!write_file(argv[2], emit(cells))) {
        fprintf(stderr, "fontgen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
