// Golden images of whole surfaces, kept as PNG under tests/golden/. They are
// rewritten only on request: QUORVEL_UPDATE_GOLDEN=1 (`make golden`).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gfx/surface.h"
#include "support/png_io.h"

namespace golden {

// tests/golden/<name> in the source tree.
std::string path(const std::string& name);
bool update_requested();

// The 640 x 400 surface at base as an RGBA image (A bytes as stored).
png::Image surface_image(uintptr_t base = FRAMEBUFFER_BASE);

// The surface equals the golden image byte for byte; when an update is
// requested, writes the surface as the new golden image instead.
::testing::AssertionResult matches(const std::string& name, uintptr_t base = FRAMEBUFFER_BASE);

// Pixel (x, y) of golden image `name` as the surface holds it (R in the low
// byte); the test fails and 0 is returned when the image cannot be read.
uint32_t pixel(const std::string& name, uint32_t x, uint32_t y);

} // namespace golden
