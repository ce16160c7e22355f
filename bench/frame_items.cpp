// One animation frame averaged over a full cycle of 1680 frames from frame 0,
// and each phase on its own over the same frames. A phase on its own gets the
// inputs it would get inside the frame, from snapshots of the state taken at
// the start of every frame of a real cycle; the stateful phases (particles,
// trace sample) carry their own state on from the cycle's first frame.
#include <string>

#include "bench/bench_items.h"
#include "bench/floor.h"
#include "bench/frame_phases.h"
#include "bench/store_counts.h"
#include "bench/straight_forms.h"
#include "src/pvh/anim/phases.h"
#include "src/pvh/anim/pulse_trace.h"

namespace {

// The state as each frame of the cycle starts (after advance_frame), and the
// state the cycle ends with.
std::vector<AnimationState> g_at(CYCLE_FRAMES + 1);
std::vector<FrameValues> g_values(CYCLE_FRAMES);
uint32_t g_stores[CYCLE_FRAMES][PHASE_SLOTS];
// Pixels each phase changed, from a run that compares its area before and after.
uint32_t g_changes[CYCLE_FRAMES][PHASE_SLOTS];

constexpr Rect PARTICLE_AREA = {23, 91, 335, 308}; // every orbit, clamps included
constexpr Rect READOUTS = {488, 232, 124, 36};
constexpr const char* FRAME_ITEM = "frame (whole, avg of cycle)";

Rect band_area(uint32_t centre) {
    const uint32_t first = centre > SCAN_BAND_HALF ? centre - SCAN_BAND_HALF : 0;
    const uint32_t last_first = SCREEN_HEIGHT - SCAN_BAND_ROWS;
    return {0, first < last_first ? first : last_first, SCREEN_WIDTH, SCAN_BAND_ROWS};
}

Rect slot_area(uint32_t slot, const AnimationState& s) {
    switch (slot) {
    case 0:
        return band_area(s.erase_row < SCREEN_HEIGHT ? s.erase_row : 0);
    case 1:
    case 2:
        return CORE_BOX;
    case 3:
        return LEGEND_STRIP;
    case 4:
        return TITLE_STRIP;
    case 5:
        return LIVE_DOT_BOX;
    case 6:
        return CURSOR_BOX;
    case 7:
        return PARTICLE_AREA;
    case 8:
        return band_area(s.scan_row);
    case 11:
        return FRAMES_READOUT;
    case 12:
        return PULSE_READOUT;
    case 14:
        return TRACE_INTERIOR;
    default:
        return READOUTS;
    }
}

using Counts = uint32_t[CYCLE_FRAMES][PHASE_SLOTS];

void floor_slot(const Counts& n, uint32_t slot) {
    for (uint32_t f = 0; f < CYCLE_FRAMES; ++f)
        if (n[f][slot]) store_floor(slot_area(slot, g_at[f]), n[f][slot]);
}

void floor_frame(const Counts& n) {
    for (uint32_t f = 0; f < CYCLE_FRAMES; ++f)
        for (uint32_t slot = 0; slot < PHASE_SLOTS; ++slot)
            if (n[f][slot]) store_floor(slot_area(slot, g_at[f]), n[f][slot]);
}

double mean(const Counts& n, uint32_t slot) {
    double sum = 0;
    for (uint32_t f = 0; f < CYCLE_FRAMES; ++f) sum += n[f][slot];
    return sum / CYCLE_FRAMES;
}

// Runs one slot of the frame and counts the pixels of its area that it left
// with another value than they had.
uint32_t run_counting_changes(uint32_t slot, AnimationState& s) {
    static std::vector<uint32_t> before(SCREEN_WIDTH * SCREEN_HEIGHT);
    const Rect a = slot_area(slot, s);
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
            before[y * a.width + x] = *pixel_at(FRAMEBUFFER_BASE, a.x + x, a.y + y);
    bench_run_phase(slot, s);
    uint32_t changed = 0;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
            changed += before[y * a.width + x] != *pixel_at(FRAMEBUFFER_BASE, a.x + x, a.y + y);
    return changed;
}

// The small parts of a snapshot a phase on its own reads and writes; a copy of
// the whole state would also move the core's 63 KB cache inside the timing.
void take_counters(AnimationState& s, const AnimationState& from) {
    s.frame = from.frame;
    s.scan_row = from.scan_row;
    s.next_scan_row = from.next_scan_row;
    s.erase_row = from.erase_row;
    s.legend_sweep_x = from.legend_sweep_x;
    s.title_sweep_x = from.title_sweep_x;
}

void take_trace(AnimationState& s, const AnimationState& from) {
    for (uint32_t i = 0; i < TRACE_LENGTH; ++i) s.trace_samples[i] = from.trace_samples[i];
    s.trace_write_index = from.trace_write_index;
}

// The core on its own carries its cache on from frame to frame, as the frame
// loop does; each pass starts with none.
CoreCache g_core;

template <typename Fn>
std::function<void()> each_frame(Fn fn) {
    return [fn] {
        for (uint32_t f = 0; f < CYCLE_FRAMES; ++f) fn(g_at[f], g_values[f]);
    };
}

std::function<void()> particles_alone() {
    return [] {
        static Particle p[PARTICLE_COUNT];
        for (uint32_t k = 0; k < PARTICLE_COUNT; ++k) p[k] = g_at[0].particles[k];
        for (uint32_t f = 0; f < CYCLE_FRAMES; ++f) draw_particles(p, g_values[f].tick);
    };
}

std::function<void()> trace_sample_alone() {
    return [] {
        static AnimationState s;
        take_trace(s, g_at[0]);
        for (uint32_t f = 0; f < CYCLE_FRAMES; ++f)
            record_trace_sample(s.trace_samples, s.trace_write_index, g_at[f].frame,
                                pulse_percent(g_values[f].pulse));
    };
}

std::function<void()> advance_alone() {
    return [] {
        static AnimationState s;
        for (uint32_t f = 0; f < CYCLE_FRAMES; ++f) {
            take_counters(s, g_at[f]);
            s.next_scan_row = advance_scan_row(s.scan_row, s.frame);
            advance_sweeps(s.legend_sweep_x, s.title_sweep_x);
        }
    };
}

// A read-out's text over the cycle, its kept cells forgotten where the
// clear before it would have cleared its band.
template <typename Draw>
std::function<void()> readout_alone(const Rect& band, Draw draw) {
    return [&band, draw] {
        static ReadoutKept kept;
        kept.valid = false;
        for (uint32_t f = 0; f < CYCLE_FRAMES; ++f) {
            if (!kept.valid || readout_crossed(band, g_at[f].erase_row, g_at[f].scan_row)) {
                kept.valid = true;
                kept.len = 0;
            }
            draw(kept, f);
        }
    };
}

using A = const AnimationState&;
using V = FrameValues;

std::function<void()> phase_code(uint32_t slot) {
    switch (slot) {
    case 0:
        return each_frame([](A s, V) { erase_scan_band(s.erase_row); });
    case 1:
        return [] {
            invalidate(g_core);
            for (uint32_t f = 0; f < CYCLE_FRAMES; ++f)
                draw_core(g_core, g_at[f].frame, g_at[f].scan_row, g_values[f].pulse,
                          g_values[f].surge);
        };
    case 2:
        return each_frame([](A s, V) { draw_comet(s.frame); });
    case 3:
        return each_frame([](A s, V) { draw_legend_sweep(s.legend_sweep_x); });
    case 4:
        return each_frame([](A s, V) { draw_title_shine(s.title_sweep_x); });
    case 5:
        return [] {
            static LiveDotKept kept;
            kept.valid = false;
            for (uint32_t f = 0; f < CYCLE_FRAMES; ++f)
                draw_live_dot(kept, g_values[f].tick, g_at[f].erase_row);
        };
    case 6:
        return each_frame([](A, V v) { draw_ready_cursor(v.tick); });
    case 7:
        return particles_alone();
    case 8:
        return each_frame([](A s, V) { draw_scan_band(s.scan_row); });
    case 9:
        return [] {
            static ReadoutsKept kept;
            kept.frames.valid = kept.pulse.valid = false;
            for (uint32_t f = 0; f < CYCLE_FRAMES; ++f)
                clear_readouts(kept, g_at[f].erase_row, g_at[f].scan_row);
        };
    case 10:
        return advance_alone();
    case 11:
        return readout_alone(FRAMES_READOUT, [](ReadoutKept& k, uint32_t f) {
            draw_frames_readout(k, g_at[f].frame);
        });
    case 12:
        return readout_alone(PULSE_READOUT, [](ReadoutKept& k, uint32_t f) {
            draw_pulse_readout(k, g_values[f].pulse);
        });
    case 13:
        return trace_sample_alone();
    default: // the chart as it stands after the frame's sample: the next frame's
        return [] {
            static TraceChart chart;
            chart.valid = false;
            for (uint32_t f = 0; f < CYCLE_FRAMES; ++f)
                draw_pulse_trace(chart, g_at[f + 1].trace_samples, g_at[f + 1].trace_write_index,
                                 g_at[f].erase_row, g_at[f].scan_row);
        };
    }
}

std::function<void()> phase_plain(uint32_t slot, const FrameForms& F) {
    switch (slot) {
    case 0:
        return each_frame([&F](A s, V) { F.erase(s); });
    case 1:
        return each_frame([&F](A, V v) { F.core(v.pulse, v.surge); });
    case 2:
        return each_frame([&F](A s, V) { F.comet(s.frame); });
    case 3:
        return each_frame([&F](A s, V) { F.legend_sweep(s.legend_sweep_x); });
    case 4:
        return each_frame([&F](A s, V) { F.title_shine(s.title_sweep_x); });
    case 5:
        return each_frame([&F](A, V v) { F.live_dot(v.tick); });
    case 6:
        return each_frame([&F](A, V v) { F.ready_cursor(v.tick); });
    case 7:
        return [&F] {
            static Particle p[PARTICLE_COUNT];
            for (uint32_t k = 0; k < PARTICLE_COUNT; ++k) p[k] = g_at[0].particles[k];
            for (uint32_t f = 0; f < CYCLE_FRAMES; ++f) F.particles(p, g_values[f].tick);
        };
    case 8:
        return each_frame([&F](A s, V) { F.scan_band(s.scan_row); });
    case 9:
        return each_frame([&F](A, V) { F.clear_readouts(); });
    case 10:
        return [&F] {
            static AnimationState s;
            for (uint32_t f = 0; f < CYCLE_FRAMES; ++f) {
                take_counters(s, g_at[f]);
                F.advance(s);
            }
        };
    case 11:
        return each_frame([&F](A s, V) { F.frames_readout(s.frame); });
    case 12:
        return each_frame([&F](A, V v) { F.pulse_readout(v.pulse); });
    case 13:
        return [&F] {
            static AnimationState s;
            take_trace(s, g_at[0]);
            for (uint32_t f = 0; f < CYCLE_FRAMES; ++f) {
                s.frame = g_at[f].frame;
                F.trace_sample(s, g_values[f].pulse);
            }
        };
    default:
        return [&F] {
            for (uint32_t f = 0; f < CYCLE_FRAMES; ++f) F.pulse_trace(g_at[f + 1]);
        };
    }
}

AnimationState g_cycle_state;

} // namespace

void prepare_bench() {
    prepare_boot_screen();
    AnimationState& s = g_cycle_state;
    init_animation(s);
    for (uint32_t f = 0; f <= CYCLE_FRAMES; ++f) {
        if (f > 0) advance_frame(s);
        g_at[f] = s;
        if (f == CYCLE_FRAMES) break;
        g_values[f] = frame_values(s.frame);
        frame_stores(s, g_stores[f]);
        for (uint32_t slot = 0; slot < PHASE_SLOTS; ++slot)
            g_changes[f][slot] = run_counting_changes(slot, s);
    }
}

std::vector<BenchItem> frame_items() {
    std::vector<BenchItem> items;
    double all = 0, changed = 0;
    for (uint32_t slot = 0; slot < PHASE_SLOTS; ++slot) {
        const auto floor = [slot] { floor_slot(g_stores, slot); };
        const auto change_floor = [slot] { floor_slot(g_changes, slot); };
        items.push_back({"frame", PHASE_NAMES[slot], CYCLE_FRAMES, mean(g_stores, slot), floor,
                         phase_code(slot), phase_plain(slot, straight::FRAME),
                         phase_plain(slot, fair::FRAME), mean(g_changes, slot), change_floor});
        all += mean(g_stores, slot);
        changed += mean(g_changes, slot);
    }
    const auto code = [] { bench_frame_cycle(g_cycle_state); };
    const auto plain = [] { straight::FRAME.frame_cycle(g_cycle_state); };
    const auto fair = [] { fair::FRAME.frame_cycle(g_cycle_state); };
    items.push_back({"frame", FRAME_ITEM, CYCLE_FRAMES, all, [] { floor_frame(g_stores); }, code,
                     plain, fair, changed, [] { floor_frame(g_changes); }});
    return items;
}
