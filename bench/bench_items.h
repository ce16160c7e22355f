// What the bench measures: for each boot-screen layer and each frame phase,
// the kernel's code, its floor and its straightforward form.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct BenchItem {
    std::string group; // "boot" or "frame"
    std::string name;
    uint32_t units;                              // layers (1) or frames (a whole cycle) per run
    double stores;                               // pixel stores per unit, averaged over the run
    std::function<void()> floor, code, straight; // straight may be empty
    // Frames only: the plain forms with whole-pixel access and the field
    // from the backdrop, the pixels that change a value and their floor.
    std::function<void()> fair = {};
    double changes = -1;
    std::function<void()> change_floor = {};
};

// Draws the boot screen and copies it to the backdrop, as the animation finds
// them.
void prepare_boot_screen();
// prepare_boot_screen, then the per-frame inputs of the phases.
void prepare_bench();

std::vector<BenchItem> boot_items();
std::vector<BenchItem> frame_items();

inline std::vector<BenchItem> bench_items() {
    std::vector<BenchItem> all = boot_items();
    for (BenchItem& it : frame_items()) all.push_back(it);
    return all;
}
