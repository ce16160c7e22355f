// Unsigned decimal text without sign, leading zeros or fill; "0" for zero.
#pragma once

#include <stdint.h>

inline constexpr uint32_t DECIMAL_DIGITS_MAX = 20; // 2^64 - 1 has 20 digits

// Writes the digits so that they end just before `end` and returns their
// start; the buffer before `end` must hold the value's digits.
constexpr char* format_decimal(uint64_t value, char* end) {
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return p;
}
