// The plain forms kept beside the tests (tests/host/reference/), compiled with
// the kernel's code generation so that the ratios compare code with code.
#pragma once

#include <stdint.h>

#include "src/pvh/anim/animation.h"

// The frame's phases, reachable through one table for each compile of them.
struct FrameForms {
    void (*erase)(const AnimationState& s);
    void (*core)(uint32_t pulse, uint32_t surge);
    void (*comet)(uint32_t frame);
    void (*legend_sweep)(uint32_t x);
    void (*title_shine)(uint32_t x);
    void (*live_dot)(uint32_t tick);
    void (*ready_cursor)(uint32_t tick);
    void (*particles)(Particle (&ps)[PARTICLE_COUNT], uint32_t tick);
    void (*scan_band)(uint32_t scan_row);
    void (*clear_readouts)();
    void (*advance)(AnimationState& s);
    void (*frames_readout)(uint32_t frame);
    void (*pulse_readout)(uint32_t pulse);
    void (*trace_sample)(AnimationState& s, uint32_t pulse);
    void (*pulse_trace)(const AnimationState& s);
    // One cycle of CYCLE_FRAMES frames from the plain initial state.
    void (*frame_cycle)(AnimationState& s);
};

namespace straight {

// The plain forms as they stand: a byte at a time, the field under the disc
// from its formula.
extern const FrameForms FRAME;

void background();
void star_field();
void emblem();
void header_text();
void telemetry_panel();
void level_legend();
void corner_brackets();
void boot_log();
void copy_to_backdrop();
void boot_screen();

} // namespace straight

// The same forms compiled with whole-pixel loads and stores and the field
// under the disc read from the backdrop (bench/fair_forms.cpp): the fair
// straightforward peer of the frame.
namespace fair {
extern const FrameForms FRAME;
}
