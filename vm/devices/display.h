// The machine's display: a 640 x 400 surface of RGBA bytes (R at the lowest
// address), rows packed, read straight from guest RAM at a fixed physical
// address. It has no registers; a guest draws by storing into RAM there.
#pragma once

#include <stdint.h>

namespace qvm {

inline constexpr uint64_t DISPLAY_BASE = 0x4000000;
inline constexpr uint32_t DISPLAY_WIDTH = 640;
inline constexpr uint32_t DISPLAY_HEIGHT = 400;
inline constexpr uint32_t DISPLAY_BYTES_PER_PIXEL = 4;
inline constexpr uint64_t DISPLAY_BYTES =
    uint64_t{DISPLAY_WIDTH} * DISPLAY_HEIGHT * DISPLAY_BYTES_PER_PIXEL;

} // namespace qvm
