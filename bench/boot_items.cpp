// The boot screen's layers, each on its own, and the whole screen.
#include "bench/bench_items.h"
#include "bench/floor.h"
#include "bench/store_counts.h"
#include "gfx/surface.h"

namespace {

constexpr Rect WHOLE_SCREEN = {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT};
constexpr uint32_t SCREEN_PIXELS = SCREEN_WIDTH * SCREEN_HEIGHT;

BenchItem layer(const char* name, double stores, Rect area, std::function<void()> code,
                std::function<void()> straight) {
    const uint32_t n = static_cast<uint32_t>(stores);
    return {"boot", name, 1, stores, [area, n] { store_floor(area, n); }, code, straight};
}

} // namespace

void prepare_boot_screen() { copy_to_backdrop(); }

std::vector<BenchItem> boot_items() {
    std::vector<BenchItem> items;
    items.push_back(layer("copy to backdrop", SCREEN_PIXELS, WHOLE_SCREEN, copy_to_backdrop, {}));
    return items;
}
