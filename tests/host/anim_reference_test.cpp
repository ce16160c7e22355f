// The kernel's phases against their plain forms (reference/anim_reference.h),
// each over the whole range of its inputs, pixel for pixel over the whole
// surface. Whole frames in a row: reference_match_test.cpp.
#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "reference/anim_reference.h"
#include "src/pvh/anim/animation.h"
#include "src/pvh/anim/phases.h"
#include "support/surfaces.h"

using namespace anim_test;

namespace {

std::vector<uint32_t> range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> v;
    for (uint32_t i = first; i <= last; ++i) v.push_back(i);
    return v;
}

// Every pulse with the surges that occur at its edges and in between, and
// every surge with the smallest, middle and largest pulse: (pulse, surge)
// packed as pulse * 128 + surge.
std::vector<uint32_t> core_inputs() {
    std::vector<uint32_t> v;
    for (uint32_t p = 0; p <= 60; ++p)
        for (uint32_t s : {0u, 2u, 50u, 97u, 100u}) v.push_back(p * 128 + s);
    for (uint32_t s = 0; s <= 100; ++s)
        for (uint32_t p : {0u, 34u, 60u}) v.push_back(p * 128 + s);
    return v;
}

std::vector<uint32_t> comet_inputs() {
    std::vector<uint32_t> v = range(0, 130);
    for (uint32_t f = 4294967295u - 4; f != 3; ++f) v.push_back(f);
    return v;
}

struct PhaseCase {
    const char* name;
    std::function<void(uint32_t)> kernel, plain;
    std::vector<uint32_t> inputs;
};

} // namespace

const PhaseCase PHASES[] = {
    {"core",
     [](uint32_t v) {
         static CoreCache cache;
         invalidate(cache);
         draw_core(cache, 0, 0, v / 128, v % 128);
     },
     [](uint32_t v) { ref::draw_core(v / 128, v % 128); }, core_inputs()},
    {"comet", draw_comet, ref::draw_comet, comet_inputs()},
    {"legend sweep", [](uint32_t x) { draw_legend_sweep(x); },
     [](uint32_t x) { ref::draw_legend_sweep(x); }, range(29, 610)},
    {"title shine", [](uint32_t x) { draw_title_shine(x); },
     [](uint32_t x) { ref::draw_title_shine(x); }, range(86, 457)},
    {"live dot", [](uint32_t t) { draw_live_dot(t); }, [](uint32_t t) { ref::draw_live_dot(t); },
     range(0, 120)},
    {"ready cursor", draw_ready_cursor, [](uint32_t t) { ref::draw_ready_cursor(t); },
     range(0, 112)},
    {"scan band", draw_scan_band, [](uint32_t r) { ref::draw_scan_band(r); }, range(0, 399)},
    {"scan erase", erase_scan_band, [](uint32_t r) { ref::erase_scan_band(r); }, range(0, 400)},
    {"read-outs",
     [](uint32_t v) {
         clear_readouts();
         draw_frames_readout(v * 104729u);
         draw_pulse_readout(v % 61);
     },
     [](uint32_t v) {
         ref::clear_readouts();
         ref::readouts(v * 104729u, int(v % 61));
     },
     range(0, 300)},
};

// One test per phase, so that they run side by side.
struct PhaseReference : ::testing::TestWithParam<size_t> {};

TEST_P(PhaseReference, MatchesThePlainFormOverItsInputs) {
    const PhaseCase& c = PHASES[GetParam()];
    paint_pattern(BACKDROP_BASE, 41);
    paint_pattern(FRAMEBUFFER_BASE, 42);
    const Screen start = snapshot();
    for (uint32_t in : c.inputs) {
        load(start);
        c.kernel(in);
        const Screen got = snapshot();
        load(start);
        c.plain(in);
        ASSERT_EQ(first_difference(got, snapshot()), "") << c.name << ", input " << in;
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, PhaseReference,
                         ::testing::Range<size_t>(0, sizeof PHASES / sizeof PHASES[0]),
                         [](const auto& info) {
                             std::string n = PHASES[info.param].name;
                             for (char& ch : n)
                                 if (ch == ' ' || ch == '-') ch = '_';
                             return n;
                         });
