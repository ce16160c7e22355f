#include "src/console.h"

#include "gfx/font.h"
#include "gfx/utf8.h"

// The geometry is whatever the installer gave: every sum and product of it is
// checked, and one that does not fit in 64 bits stands for an offset beyond
// any buffer (skipped) or a limit above any buffer (saturated).

// R, G and B of a 4-byte pixel; the fourth byte is never written.
static constexpr uint64_t CONSOLE_MAX_CHANNELS = 3;
// The next line needs its own 16 rows below the line pitch.
static constexpr uint64_t CONSOLE_ROOM_FOR_NEXT_LINE = CONSOLE_LINE_PITCH + GLYPH_HEIGHT;
static constexpr uint32_t LINE_FEED = 0x0A;
static constexpr uint32_t CARRIAGE_RETURN = 0x0D;
static constexpr uint32_t FALLBACK_CODE_POINT = '?';
static constexpr uint32_t MAX_CODE_POINT = 0x10FFFF;

static uint64_t add_saturated(uint64_t a, uint64_t b) {
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

static uint64_t mul_saturated(uint64_t a, uint64_t b) {
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// Everything below the header band, up to min(buffer_len, pitch * height).
static void clear_below_header(const FbConsole& c) {
    const uint64_t pitch = mul_saturated(c.stride, c.bytes_per_pixel);
    const uint64_t screen = mul_saturated(pitch, c.height);
    const uint64_t limit = screen < c.buffer_len ? screen : c.buffer_len;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(c.buffer);
    for (uint64_t o = mul_saturated(CONSOLE_HEADER_ROWS, pitch); o < limit; ++o) bytes[o] = 0;
}

// No scrolling: a full screen is cleared and writing starts again at the top.
static void new_line(FbConsole& c) {
    c.cursor_x = CONSOLE_LEFT_MARGIN;
    if (c.height >= CONSOLE_ROOM_FOR_NEXT_LINE &&
        c.cursor_y <= c.height - CONSOLE_ROOM_FOR_NEXT_LINE) {
        c.cursor_y += CONSOLE_LINE_PITCH;
        return;
    }
    clear_below_header(c);
    c.cursor_y = CONSOLE_HEADER_ROWS;
}

// ((y * stride) + x) * bytes_per_pixel, or false when it passes 64 bits.
static bool pixel_offset(const FbConsole& c, uint64_t x, uint64_t y, uint64_t& offset) {
    uint64_t row, pixel;
    return !__builtin_mul_overflow(y, c.stride, &row) && !__builtin_add_overflow(row, x, &pixel) &&
           !__builtin_mul_overflow(pixel, c.bytes_per_pixel, &offset);
}

static void store_coverage(const FbConsole& c, uint64_t x, uint64_t y, uint8_t a, uint64_t n) {
    uint64_t o;
    if (!pixel_offset(c, x, y, o) || o > c.buffer_len || n > c.buffer_len - o) return;
    uint8_t* p = reinterpret_cast<uint8_t*>(c.buffer) + o;
    for (uint64_t k = 0; k < n; ++k) p[k] = a;
}

// Copies coverage, blends nothing: zero coverage paints black.
static void draw_cell(const FbConsole& c, uint32_t code_point) {
    const Glyph* g = glyph_for(code_point);
    if (g == nullptr) g = glyph_for(FALLBACK_CODE_POINT);
    const uint64_t n =
        c.bytes_per_pixel < CONSOLE_MAX_CHANNELS ? c.bytes_per_pixel : CONSOLE_MAX_CHANNELS;
    if (g == nullptr || n == 0) return;
    for (uint32_t r = 0; r < GLYPH_HEIGHT; ++r) {
        uint64_t y, x;
        if (__builtin_add_overflow(c.cursor_y, uint64_t{r}, &y)) return;
        for (uint32_t j = 0; j < g->rows[r].len; ++j)
            if (!__builtin_add_overflow(c.cursor_x, uint64_t{j}, &x))
                store_coverage(c, x, y, g->rows[r].coverage[j], n);
    }
}

static void put_code_point(FbConsole& c, uint32_t code_point) {
    if (code_point == LINE_FEED) return new_line(c);
    if (code_point == CARRIAGE_RETURN) return;
    if (c.glyph_advance > c.width || c.cursor_x > c.width - c.glyph_advance) new_line(c);
    draw_cell(c, code_point);
    c.cursor_x = add_saturated(c.cursor_x, c.glyph_advance);
}

bool write_str(FbConsole& console, Str text) {
    for (uint32_t pos = 0; pos < text.len;) {
        const Decoded d = utf8_decode(text, pos);
        pos += d.size;
        put_code_point(console, d.code_point);
    }
    return true;
}

// Above the Unicode range there is no UTF-8 form: such a value goes out as
// the invalid-code-point mark, which draws as "?" like any glyphless one.
// UTF-8 carries 7, 11, 16 and 21 bits in 1, 2, 3 and 4 bytes; continuation
// bytes are 10xxxxxx, and the lead byte's high bits give the length.
uint32_t encode_utf8(uint32_t code_point, char (&out)[UTF8_MAX_BYTES]) {
    uint32_t cp = code_point > MAX_CODE_POINT ? INVALID_CODE_POINT : code_point;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    const uint32_t size = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    static constexpr uint8_t LEAD_MARK[UTF8_MAX_BYTES + 1] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (uint32_t i = size - 1; i > 0; --i, cp >>= 6)
        out[i] = static_cast<char>(0x80 | (cp & 0x3F));
    out[0] = static_cast<char>(LEAD_MARK[size] | cp);
    return size;
}

bool write_char(FbConsole& console, uint32_t code_point) {
    char bytes[UTF8_MAX_BYTES];
    const uint32_t n = encode_utf8(code_point, bytes);
    return write_str(console, Str{bytes, n});
}

bool write_fmt(FbConsole& console, const FmtArgs& args) {
    return format_to(console_sink(console), args);
}

static bool sink_write_str(void* self, Str text) {
    return write_str(*static_cast<FbConsole*>(self), text);
}
static bool sink_write_char(void* self, uint32_t code_point) {
    return write_char(*static_cast<FbConsole*>(self), code_point);
}
static bool sink_write_fmt(void* self, const FmtArgs& args) {
    return write_fmt(*static_cast<FbConsole*>(self), args);
}

const TextSinkOps FB_CONSOLE_OPS = {sink_write_str, sink_write_char, sink_write_fmt};
