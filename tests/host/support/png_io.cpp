/*
 * Turns RGBA pixels into PNG bytes and back, with zlib doing the compression and the CRCs.
 * Encoding prefixes each row with a filter byte, deflates the lot and wraps it in three chunks.
 * Decoding runs the other way: split_chunks checks the framing and gathers the pixel stream, which
 * is then inflated, and unfilter rebuilds the rows from top to bottom because each may depend on
 * the one above. Failures travel as a false return with the reason in an optional string.
 */
#include "support/png_io.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace png {
namespace {

constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t COLOR_RGB = 2, COLOR_RGBA = 6;
constexpr uint32_t MAX_SIDE = 1 << 14; // far beyond any screen; guards the allocation

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    // Taken after the length is written, because the CRC covers the type and data but not the
    // length.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, static_cast<uint32_t>(
                   crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 100, b = 50, c =
// 60 the estimate is 90, the distances are 10, 40 and 30, and a wins.
uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes one row's filter in place; prev is the already unfiltered row above
// (all zero for the first row).
bool unfilter(uint8_t type, uint8_t* row, const uint8_t* prev, size_t len, size_t bpp) {
    for (size_t i = 0; i < len; ++i) {
        // Going left to right, row[i - bpp] is already unfiltered, as the filters require; the
        // first pixel has no left neighbour and uses 0.
        const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        int add = 0;
        switch (type) {
        case 0:
            break;
        case 1:
            add = a;
            break;
        case 2:
            add = b;
            break;
        case 3:
            add = (a + b) / 2;
            break;
        case 4:
            add = paeth(a, b, c);
            break;
        default:
            return false;
        }
        // The sum wraps modulo 256: 250 + 10 stores 4.
        row[i] = static_cast<uint8_t>(row[i] + add);
    }
    return true;
}

struct Header {
    uint32_t width, height;
    size_t bpp;
};

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Walks the chunks: the header and the concatenated pixel stream.
bool split_chunks(const std::vector<uint8_t>& f, Header* h, std::vector<uint8_t>* idat,
                  std::string* error) {
    if (f.size() < 8 || !std::equal(SIGNATURE, SIGNATURE + 8, f.begin()))
        return fail(error, "not a PNG file");
    bool have_header = false;
    for (size_t at = 8; at + 12 <= f.size();) {
        const uint32_t len = get32(&f[at]);
        // The loop condition guarantees 12 bytes for length, type and CRC, so this subtraction
        // cannot underflow, and a huge len cannot overflow a sum.
        if (len > f.size() - at - 12) return fail(error, "chunk runs past the end of the file");
        const std::string type(f.begin() + at + 4, f.begin() + at + 8);
        const uint8_t* data = &f[at + 8];
        if (get32(data + len) != crc32(0, &f[at + 4], len + 4))
            return fail(error, "bad CRC in " + type);
        if (type == "IHDR" && len == 13) {
            if (data[8] != 8 || (data[9] != COLOR_RGB && data[9] != COLOR_RGBA) || data[12] != 0)
                return fail(error, "only 8-bit RGB/RGBA, not interlaced");
            *h = {get32(data), get32(data + 4), data[9] == COLOR_RGBA ? 4u : 3u};
            // At the limit, 16384 x 16384 RGBA, decode allocates just over 1 GiB for the filtered
            // rows.
            if (h->width == 0 || h->height == 0 || h->width > MAX_SIDE || h->height > MAX_SIDE)
                return fail(error, "implausible image size");
            have_header = true;
        } else if (type == "IDAT") {
            // The stream may be split over several IDAT chunks at arbitrary points, so it is
            // joined before inflating.
            idat->insert(idat->end(), data, data + len);
        } else if (type == "IEND") {
            return have_header || fail(error, "no IHDR");
        }
        // Other chunk types are skipped once their CRC has matched.
        at += 12 + len;
    }
    return fail(error, "no IEND");
}

} // namespace

// image.rgba must hold at least width * height * 4 bytes; the row copies rely on it without
// checking.
std::vector<uint8_t> encode(const Image& image) {
    const size_t row_bytes = size_t{image.width} * 4;
    std::vector<uint8_t> raw;
    raw.reserve((row_bytes + 1) * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        raw.push_back(0); // filter "none": the stream compresses well enough
        raw.insert(raw.end(), image.rgba.begin() + y * row_bytes,
                   image.rgba.begin() + (y + 1) * row_bytes);
    }
    // packed_len goes in as the worst-case capacity and comes back as the size used.
    uLongf packed_len = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_len);
    compress2(packed.data(), &packed_len, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(packed_len);

    std::vector<uint8_t> out(SIGNATURE, SIGNATURE + 8), ihdr;
    put32(ihdr, image.width);
    put32(ihdr, image.height);
    // Bit depth, colour type, compression, filter method and interlace: with the two sides, the 13
    // bytes split_chunks expects.
    ihdr.insert(ihdr.end(), {8, COLOR_RGBA, 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

bool decode(const std::vector<uint8_t>& file, Image* image, std::string* error) {
    Header h{};
    std::vector<uint8_t> idat;
    if (!split_chunks(file, &h, &idat, error)) return false;
    const size_t row_bytes = size_t{h.width} * h.bpp;
    std::vector<uint8_t> raw((row_bytes + 1) * h.height);
    uLongf raw_len = static_cast<uLongf>(raw.size());
    // A stream that is too long fails in uncompress; one that is too short can still return Z_OK,
    // so the length is compared too.
    if (uncompress(raw.data(), &raw_len, idat.data(), static_cast<uLong>(idat.size())) != Z_OK ||
        raw_len != raw.size())
        return fail(error, "pixel stream does not inflate to the image size");
    std::vector<uint8_t> prev(row_bytes, 0);
    image->width = h.width;
    image->height = h.height;
    // Prefilling with 255 makes RGB input opaque, since the copy below then writes only three of
    // each four bytes.
    image->rgba.assign(size_t{h.width} * h.height * 4, 255);
    for (uint32_t y = 0; y < h.height; ++y) {
        uint8_t* row = &raw[y * (row_bytes + 1)];
        if (!unfilter(row[0], row + 1, prev.data(), row_bytes, h.bpp))
            return fail(error, "unknown row filter");
        for (size_t x = 0; x < h.width; ++x)
            for (size_t k = 0; k < h.bpp; ++k)
                image->rgba[(size_t{y} * h.width + x) * 4 + k] = row[1 + x * h.bpp + k];
        // The next row's filter needs this row's unfiltered bytes.
        prev.assign(row + 1, row + 1 + row_bytes);
    }
    return true;
}

bool write_file(const std::string& path, const Image& image, std::string* error) {
    const std::vector<uint8_t> bytes = encode(image);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return out.good() || fail(error, "cannot write " + path);
}

bool read_file(const std::string& path, Image* image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "cannot open " + path);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return decode(bytes, image, error);
}

} // namespace png
