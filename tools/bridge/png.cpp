/*
 * Builds a PNG in memory: the rows are filtered, deflated into a single IDAT chunk and framed by
 * IHDR and IEND. The helpers append to the caller's string, so the order of the calls is the order
 * of the bytes.
 */
#include "png.h"

#include <zlib.h>

namespace bridge {

namespace {

constexpr char PNG_SIGNATURE[] = "\x89PNG\r\n\x1a\n";
constexpr size_t PNG_SIGNATURE_BYTES = 8;
constexpr uint8_t BIT_DEPTH = 8;
constexpr uint8_t COLOR_TYPE_RGBA = 6;
constexpr uint8_t FILTER_SUB = 1; // neighbours in a row are alike; compresses well
constexpr int RGBA_BYTES = 4;

void put32be(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}

// The length counts the data alone but the CRC covers type and data, hence the joined body. An
// empty IEND still takes 12 bytes.
void put_chunk(std::string& out, const char type[4], const std::string& data) {
    put32be(out, uint32_t(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    put32be(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::string filtered_rows(const uint8_t* rgba, int width, int height) {
    size_t row_bytes = size_t(width) * RGBA_BYTES;
    std::string raw;
    raw.reserve((row_bytes + 1) * height);
    for (int y = 0; y < height; y++) {
        const uint8_t* row = rgba + y * row_bytes;
        raw.push_back(char(FILTER_SUB));
        // Each byte is stored minus the same channel of the pixel to its left, modulo 256: 10
        // after 12 gives 254. The first pixel has no left neighbour and is stored unchanged.
        for (size_t i = 0; i < row_bytes; i++)
            raw.push_back(char(row[i] - (i >= RGBA_BYTES ? row[i - RGBA_BYTES] : 0)));
    }
    return raw;
}

} // namespace

std::string encode_png(const uint8_t* rgba, int width, int height) {
    std::string raw = filtered_rows(rgba, width, height);
    // The worst-case size goes in; compress2 replaces it with the real one, to which idat is then
    // cut.
    uLongf size = compressBound(raw.size());
    std::string idat(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(idat.data()), &size,
                  reinterpret_cast<const Bytef*>(raw.data()), raw.size(), Z_BEST_SPEED) != Z_OK)
        return {};
    idat.resize(size);
    std::string header;
    put32be(header, uint32_t(width));
    put32be(header, uint32_t(height));
    header += std::string{char(BIT_DEPTH), char(COLOR_TYPE_RGBA), 0, 0, 0};
    std::string out(PNG_SIGNATURE, PNG_SIGNATURE_BYTES);
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", idat);
    put_chunk(out, "IEND", {});
    return out;
}

} // namespace bridge
