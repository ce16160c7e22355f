// Texts are UTF-8 byte strings held as start and length, never zero-terminated.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct Str {
    const char* data;
    uint32_t len;
};

constexpr Str operator""_s(const char* s, size_t n) {
    return Str{s, static_cast<uint32_t>(n)};
}
