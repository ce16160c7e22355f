// Minimal PNG reading and writing for golden images: 8-bit RGBA (and RGB on
// reading), not interlaced, zlib for the pixel stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace png {

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba; // width * height * 4 bytes, rows top to bottom
};

// The PNG file's bytes for an RGBA image (every row filtered "none").
std::vector<uint8_t> encode(const Image& image);
// Decodes an 8-bit RGBA or RGB PNG (RGB gets A = 255). On failure returns
// false and says why in *error.
bool decode(const std::vector<uint8_t>& file, Image* image, std::string* error);

bool write_file(const std::string& path, const Image& image, std::string* error);
bool read_file(const std::string& path, Image* image, std::string* error);

} // namespace png
