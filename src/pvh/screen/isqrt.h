// floor(sqrt(n)) from two small tables, for the background's run ends.
#pragma once

#include <stdint.h>

inline constexpr uint32_t ISQRT_LIMIT = 1u << 18; // above every d^2 difference on screen

// Exact for 0 <= n < ISQRT_LIMIT (an exhaustive host test checks every value).
uint32_t isqrt(uint32_t n);
