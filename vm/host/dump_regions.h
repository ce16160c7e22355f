// The regions the runner's convenience flags write out. The display is the
// machine's own device; the backdrop is a second surface some images keep
// in RAM, which the machine knows nothing of: --backdrop-out is only --dump
// at that address with the display's size.
#pragma once

#include <stdint.h>

#include "vm/devices/display.h"

namespace qvm::host {

inline constexpr uint64_t BACKDROP_ADDRESS = 0x5000000;
inline constexpr uint64_t BACKDROP_BYTES = DISPLAY_BYTES;

} // namespace qvm::host
