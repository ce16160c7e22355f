/*
 * Puts the reference drawing code behind plain functions that the benchmarks can call. The screen
 * layers are forwarded one to one, while the frame's phases are gathered in the FRAME table, their
 * wrappers turning unsigned values into the int parameters of the reference where needed. A few
 * phases, such as the advance step and the two read-outs, are written out here. frame_cycle
 * instead runs the reference's own whole frames over one cycle.
 */
#include "bench/straight_forms.h"

#include "bench/frame_phases.h"
#include "reference/anim_reference.h"
#include "reference/boot_screen_reference.h"

namespace straight {

void background() {
    ref::background();
}
void star_field() {
    ref::star_field();
}
void emblem() {
    ref::emblem();
}
void header_text() {
    ref::header_text();
}
void telemetry_panel() {
    ref::telemetry_panel();
}
void level_legend() {
    ref::level_legend();
}
void corner_brackets() {
    ref::corner_brackets();
}
void boot_log() {
    ref::boot_log();
}
void copy_to_backdrop() {
    ref::copy_to_backdrop();
}
void boot_screen() {
    ref::boot_screen();
}

namespace {

void erase(const AnimationState& s) {
    ref::erase_scan_band(static_cast<int>(s.erase_row));
}
void core(uint32_t pulse, uint32_t surge) {
    ref::draw_core(int(pulse), int(surge));
}
void comet(uint32_t frame) {
    ref::draw_comet(frame);
}
void legend_sweep(uint32_t x) {
    ref::draw_legend_sweep(int(x));
}
void title_shine(uint32_t x) {
    ref::draw_title_shine(int(x));
}
void live_dot(uint32_t tick) {
    ref::draw_live_dot(int(tick));
}
void ready_cursor(uint32_t tick) {
    ref::draw_ready_cursor(int(tick));
}
void particles(Particle (&ps)[PARTICLE_COUNT], uint32_t tick) {
    ref::particles(ps, int(tick));
}
void scan_band(uint32_t scan_row) {
    ref::draw_scan_band(int(scan_row));
}
void clear_readouts() {
    ref::clear_readouts();
}
void advance(AnimationState& s) {
    // The band moves one row on even frames only and wraps from 399 to 0. The result goes to
    // next_scan_row, so scan_row keeps its value through this step.
    s.next_scan_row = s.frame % 2 == 1 ? s.scan_row : (s.scan_row + 1) % 400;
    // Steps of 2 from 29 end at 609, since 609 + 2 = 611 wraps: 291 positions. The title sweep
    // runs from 86 to 456 in the same way, 186 positions.
    s.legend_sweep_x = s.legend_sweep_x + 2 >= 611 ? 29 : s.legend_sweep_x + 2;
    s.title_sweep_x = s.title_sweep_x + 2 >= 458 ? 86 : s.title_sweep_x + 2;
}
void frames_readout(uint32_t frame) {
    ref::text(488, 232, std::to_string(frame), VALUE_TEXT);
}
void pulse_readout(uint32_t pulse) {
    // Multiplying first keeps the fraction that integer division would lose: a pulse of 45 gives
    // 4500 / 60 = 75.
    ref::text(488, 252, std::to_string(100 * pulse / 60) + "%", AMBER);
}
void trace_sample(AnimationState& s, uint32_t pulse) {
    ref::record_sample(s, int(pulse));
}
void pulse_trace(const AnimationState& s) {
    ref::pulse_trace(s);
}

} // namespace

static void frame_cycle(AnimationState& s) {
    s = ref::initial_state();
    ref::frame(s);
    for (uint32_t f = 1; f < CYCLE_FRAMES; ++f) {
        ref::advance(s);
        ref::frame(s);
    }
}

// The entries are matched by position, so they must follow the member order of FrameForms. Several
// neighbours share a signature, such as comet, legend_sweep and title_shine, and swapping them
// would still compile.
const FrameForms FRAME = {erase,         core,           comet,        legend_sweep,
                          title_shine,   live_dot,       ready_cursor, particles,
                          scan_band,     clear_readouts, advance,      frames_readout,
                          pulse_readout, trace_sample,   pulse_trace,  frame_cycle};

} // namespace straight
