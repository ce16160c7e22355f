// One animation frame averaged over a full cycle, and each phase on its own.
#include "bench/bench_items.h"

std::vector<BenchItem> frame_items() { return {}; }
