// Below 1024 the root comes straight from a table. Above, the coarse table
// holds floor(sqrt(64 k)) for n = 64 k .. 64 k + 63; there sqrt(64 k) >= 32,
// so sqrt(64 k + 64) - sqrt(64 k) = 64 / (sqrt(64 k + 64) + sqrt(64 k)) < 1
// and the root is the table's entry or one more.
#include "src/pvh/screen/isqrt.h"

namespace {

constexpr uint32_t FINE_LIMIT = 1024;
constexpr uint32_t COARSE_SHIFT = 6;

struct RootTables {
    uint8_t fine[FINE_LIMIT];
    uint16_t coarse[ISQRT_LIMIT >> COARSE_SHIFT];
};

// Roots grow with n, so one counter walks both tables.
constexpr RootTables make_root_tables() {
    RootTables t{};
    uint32_t r = 0;
    for (uint32_t n = 0; n < FINE_LIMIT; ++n) {
        while ((r + 1) * (r + 1) <= n) ++r;
        t.fine[n] = static_cast<uint8_t>(r);
    }
    r = 0;
    for (uint32_t k = 0; k < (ISQRT_LIMIT >> COARSE_SHIFT); ++k) {
        while ((r + 1) * (r + 1) <= k << COARSE_SHIFT) ++r;
        t.coarse[k] = static_cast<uint16_t>(r);
    }
    return t;
}

constexpr RootTables ROOTS = make_root_tables();

} // namespace

uint32_t isqrt(uint32_t n) {
    if (n < FINE_LIMIT) return ROOTS.fine[n];
    const uint32_t r = ROOTS.coarse[n >> COARSE_SHIFT];
    return (r + 1) * (r + 1) <= n ? r + 1 : r;
}
