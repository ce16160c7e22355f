// The panic path: every broken invariant ends here, and the processor halts.
#pragma once

#include <stdint.h>

#if !__has_builtin(__builtin_COLUMN)
#include <source_location>
#endif

struct SourceLocation {
    const char* file;
    uint32_t line;
    uint32_t column;

    // The caller's position: clang has the column builtin, g++ 12 only
    // std::source_location (a freestanding header in C++20).
#if __has_builtin(__builtin_COLUMN)
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            uint32_t line = __builtin_LINE(),
                                            uint32_t column = __builtin_COLUMN()) {
        return SourceLocation{file, line, column};
    }
#else
    static constexpr SourceLocation
    current(std::source_location here = std::source_location::current()) {
        return SourceLocation{here.file_name(), here.line(), here.column()};
    }
#endif
};

// "index out of bounds: the len is N but the index is M", then halt.
[[noreturn]] void panic_index_out_of_bounds(uint64_t len, uint64_t index, SourceLocation where);
// "min > max. min = A, max = B", then halt.
[[noreturn]] void panic_clamp_bounds(int64_t min, int64_t max, SourceLocation where);

// Index check that stays in optimised code.
inline uint32_t checked_index(uint32_t index, uint32_t len,
                              SourceLocation where = SourceLocation::current()) {
    if (index >= len) panic_index_out_of_bounds(len, index, where);
    return index;
}

// clamp(value, lo, hi), with lo > hi reported as a broken invariant.
inline int32_t checked_clamp(int32_t value, int32_t lo, int32_t hi,
                             SourceLocation where = SourceLocation::current()) {
    if (lo > hi) panic_clamp_bounds(lo, hi, where);
    return value < lo ? lo : value > hi ? hi : value;
}
