// PNG of the screen: 8-bit RGBA, no interlace, zlib-compressed rows.
#pragma once

#include <stdint.h>

#include <string>

namespace bridge {

// Encodes width x height RGBA pixels (rows of width*4 bytes, no gap).
// Returns an empty string if zlib fails.
std::string encode_png(const uint8_t* rgba, int width, int height);

} // namespace bridge
