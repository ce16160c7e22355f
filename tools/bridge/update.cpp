/*
 * Turns screen rects into one binary message and applies such a message to an image. Encoding lays
 * out the rects and their pixels as a body, tries to compress it if asked, and puts a header in
 * front. Applying runs the other way: it checks the header, limits the claimed length, inflates if
 * flagged, then checks and copies each rect. The functions share no state, so everything the
 * receiver needs travels in the message.
 */
#include "update.h"

#include <string.h>
#include <zlib.h>

namespace bridge {

namespace {

void put16(std::string& out, uint32_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}

// The low half goes first, so 0x12345678 is sent as 78 56 34 12.
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Every tile as its own rect: no body can be larger.
constexpr size_t MAX_BODY_BYTES = TILE_COUNT * RECT_HEADER_BYTES + SCREEN_BYTES;

uint32_t get16(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8;
}
uint32_t get32(const uint8_t* p) {
    return get16(p) | get16(p + 2) << 16;
}

std::string encode_body(const Screen& screen, const std::vector<Rect>& rects) {
    std::string body;
    for (const Rect& r : rects) {
        put16(body, r.x);
        put16(body, r.y);
        put16(body, r.w);
        put16(body, r.h);
        // A rect's rows are not contiguous in the screen, so each is copied from its own offset
        // and they end up packed without gaps.
        for (int row = r.y; row < r.y + r.h; row++) {
            const uint8_t* src = screen.pixels.data() + row * SCREEN_STRIDE + r.x * BYTES_PER_PIXEL;
            body.append(reinterpret_cast<const char*>(src), size_t(r.w) * BYTES_PER_PIXEL);
        }
    }
    return body;
}

// Empty when compression fails or does not pay.
std::string deflate_body(const std::string& body) {
    // compressBound gives the worst-case output size, so the buffer suffices even for data that
    // does not compress.
    uLongf size = compressBound(body.size());
    std::string out(size, '\0');
    int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(body.data()), body.size(), DEFLATE_LEVEL);
    if (rc != Z_OK || size >= body.size()) return {};
    out.resize(size);
    return out;
}

bool inflate_body(const uint8_t* data, size_t size, size_t raw_len, std::string& out) {
    out.assign(raw_len, '\0');
    uLongf got = raw_len;
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &got, data, size);
    // A stream that ends early, or one that yields fewer bytes than announced, is refused as well.
    return rc == Z_OK && got == raw_len;
}

bool apply_rects(const uint8_t* p, size_t size, uint32_t count, std::vector<uint8_t>& image) {
    for (uint32_t i = 0; i < count; i++) {
        if (size < RECT_HEADER_BYTES) return false;
        uint32_t x = get16(p), y = get16(p + 2), w = get16(p + 4), h = get16(p + 6);
        p += RECT_HEADER_BYTES;
        size -= RECT_HEADER_BYTES;
        size_t row_bytes = size_t(w) * BYTES_PER_PIXEL;
        // The fields are at most 65535 each, so the 32-bit sums cannot wrap. The checks come
        // before the copy, but rects handled earlier are already drawn when a later one fails.
        if (x + w > SCREEN_WIDTH || y + h > SCREEN_HEIGHT || size < row_bytes * h) return false;
        for (uint32_t r = 0; r < h; r++, p += row_bytes)
            memcpy(image.data() + (y + r) * SCREEN_STRIDE + x * BYTES_PER_PIXEL, p, row_bytes);
        size -= row_bytes * h;
    }
    // Bytes left over after the last rect make the message malformed.
    return size == 0;
}

} // namespace

std::string encode_update(const Screen& screen, const std::vector<Rect>& rects, uint32_t seq,
                          bool deflate) {
    std::string body = encode_body(screen, rects);
    std::string packed = deflate ? deflate_body(body) : std::string();
    std::string out;
    out.push_back(char(UPDATE_KIND));
    out.push_back(char(packed.empty() ? 0 : UPDATE_DEFLATED));
    put16(out, uint32_t(rects.size()));
    put32(out, seq);
    // This is the length before compression even when the packed body is sent; the receiver sizes
    // its inflate buffer from it.
    put32(out, uint32_t(body.size()));
    out += packed.empty() ? body : packed;
    return out;
}

bool apply_update(const std::string& message, std::vector<uint8_t>& image, uint32_t* seq) {
    const auto* p = reinterpret_cast<const uint8_t*>(message.data());
    if (message.size() < UPDATE_HEADER_BYTES || p[0] != UPDATE_KIND) return false;
    // apply_rects checks against the screen's dimensions, not the vector, so the image must have
    // exactly that size.
    if (image.size() != SCREEN_BYTES) return false;
    uint32_t count = get16(p + 2), raw_len = get32(p + 8);
    *seq = get32(p + 4);
    const uint8_t* body = p + UPDATE_HEADER_BYTES;
    size_t size = message.size() - UPDATE_HEADER_BYTES;
    // Declared outside the branch because body points into it until apply_rects is done.
    std::string inflated;
    // This comes before inflating because inflate_body allocates raw_len bytes up front.
    if (raw_len > MAX_BODY_BYTES) return false;
    if (p[1] & UPDATE_DEFLATED) {
        if (!inflate_body(body, size, raw_len, inflated)) return false;
        body = reinterpret_cast<const uint8_t*>(inflated.data());
        size = inflated.size();
    } else if (size != raw_len) {
        return false;
    }
    return apply_rects(body, size, count, image);
}

} // namespace bridge
