// Where the display differs from a picture the front end keeps of it: for
// each row the leftmost and rightmost column that differ. The page's worker
// compares the whole display once per refresh, which in JS is a word at a
// time; here it is four pixels a lane and sixteen a step, as a row that did
// not change, the most common kind, is read through to its end.
//
//   qvm_shown() -> words                 the front end's picture, one word a
//                                        pixel, rows packed as the display's
//   qvm_display_rows() -> int32[2 * h]   row y: [2y] the leftmost column that
//                                        differs, [2y + 1] the rightmost; -1, -1
//                                        for a row that is the same
#include <stddef.h>
#include <stdint.h>
#include <wasm_simd128.h>

#include "vm/devices/display.h"

extern "C" uint8_t* qvm_ram();

namespace {

constexpr uint32_t W = qvm::DISPLAY_WIDTH;
constexpr uint32_t H = qvm::DISPLAY_HEIGHT;
constexpr uint32_t LANE = 4;        // pixels in a v128
constexpr uint32_t STEP = 4 * LANE; // pixels a step reads of each picture
static_assert(W % STEP == 0, "a row is whole steps");

alignas(16) uint32_t shown[W * H];
int32_t rows[2 * H];

#define SIMD __attribute__((target("simd128")))

SIMD inline v128_t differs(const uint32_t* a, const uint32_t* b) {
    return wasm_v128_xor(wasm_v128_load(a), wasm_v128_load(b));
}

// Whether the STEP pixels at a and b differ anywhere.
SIMD inline bool step_differs(const uint32_t* a, const uint32_t* b) {
    const v128_t x = wasm_v128_or(
        wasm_v128_or(differs(a, b), differs(a + LANE, b + LANE)),
        wasm_v128_or(differs(a + 2 * LANE, b + 2 * LANE), differs(a + 3 * LANE, b + 3 * LANE)));
    return wasm_v128_any_true(x);
}

} // namespace

#define QVM_EXPORT(name) extern "C" __attribute__((export_name(#name)))

QVM_EXPORT(qvm_shown) uint32_t* qvm_shown() {
    return shown;
}

QVM_EXPORT(qvm_display_rows) SIMD int32_t* qvm_display_rows() {
    const uint32_t* now = reinterpret_cast<const uint32_t*>(qvm_ram() + qvm::DISPLAY_BASE);
    for (uint32_t y = 0; y < H; ++y) {
        const uint32_t* a = now + y * W;
        const uint32_t* b = shown + y * W;
        uint32_t l = 0;
        while (l < W && !step_differs(a + l, b + l)) l += STEP;
        if (l == W) {
            rows[2 * y] = rows[2 * y + 1] = -1;
            continue;
        }
        while (a[l] == b[l]) ++l;
        // A differing pixel lies at or after l, so this stops at or after it.
        uint32_t r = W - STEP;
        while (!step_differs(a + r, b + r)) r -= STEP;
        r += STEP - 1;
        while (a[r] == b[r]) --r;
        rows[2 * y] = static_cast<int32_t>(l);
        rows[2 * y + 1] = static_cast<int32_t>(r);
    }
    return rows;
}
