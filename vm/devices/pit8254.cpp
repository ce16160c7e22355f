/*
 * Derives a timer's counts and output edges from the nanosecond clock instead of stepping
 * counters. Writing a count stores its start tick, count() works out the present value from the
 * ticks elapsed since then, and schedule() finds channel 0's next edge and keeps it in
 * nanoseconds. edge_by() reports that edge once and schedules the following one.
 */
#include "vm/devices/pit8254.h"

namespace qvm {

uint64_t mul_div(uint64_t a, uint32_t b, uint32_t d) {
    // The 96-bit product in 32-bit digits, divided digit by digit.
    const uint64_t low = (a & 0xFFFFFFFFu) * b;
    const uint64_t mid = (a >> 32) * b + (low >> 32);
    const uint64_t digits[3] = {mid >> 32, mid & 0xFFFFFFFFu, low & 0xFFFFFFFFu};
    uint64_t rem = 0, q = 0;
    // Long division in base 2^32. The remainder stays below d, so each partial quotient fits 32
    // bits and shifting the remainder loses nothing; d must not be zero.
    for (const uint64_t digit : digits) {
        const uint64_t cur = (rem << 32) | digit;
        q = (q << 32) | (cur / d);
        rem = cur % d;
    }
    return q;
}

namespace {

uint64_t tick_at(uint64_t ns) {
    return mul_div(ns, PIT_HZ, NS_PER_SECOND);
}

// The first nanosecond at which tick has begun.
uint64_t time_of(uint64_t tick) {
    // The division rounds down and may land just before the tick. Tick 1 gives 838 ns, where
    // tick_at() is still 0, so 839 is returned.
    const uint64_t t = mul_div(tick, NS_PER_SECOND, PIT_HZ);
    return tick_at(t) >= tick ? t : t + 1;
}

} // namespace

uint16_t Pit8254::count(const Channel& ch, uint64_t now) const {
    if (!ch.counting) return static_cast<uint16_t>(ch.reload);
    const uint64_t elapsed = tick_at(now) - ch.start_tick;
    // Mode 0 runs on past zero and wraps: a reload of 5 reads 0xFFFE after 7 ticks.
    if (ch.mode == 0) return static_cast<uint16_t>(ch.reload - elapsed);
    return static_cast<uint16_t>(ch.reload - elapsed % ch.reload);
}

void Pit8254::schedule(uint64_t after_tick) {
    const Channel& ch = ch_[0];
    next_edge_ = NO_EVENT;
    if (!ch.counting) return;
    const uint64_t first = ch.start_tick + ch.reload;
    uint64_t tick;
    if (ch.mode == 0) {
        // The single edge is already past, so next_edge_ stays at NO_EVENT.
        if (first <= after_tick) return;
        tick = first;
    } else {
        tick =
            after_tick < first ? first : first + ((after_tick - first) / ch.reload + 1) * ch.reload;
    }
    next_edge_tick_ = tick;
    next_edge_ = time_of(tick);
}

bool Pit8254::edge_by(uint64_t now) {
    if (next_edge_ == NO_EVENT || now < next_edge_) return false;
    schedule(tick_at(now));
    return true;
}

uint8_t Pit8254::read(unsigned offset, uint64_t now) {
    if (offset >= 3) return 0xFF; // the control word is write-only
    Channel& ch = ch_[offset];
    const uint16_t v = ch.latched ? ch.latch : count(ch, now);
    bool high = ch.access == 2;
    if (ch.access == 3) {
        high = ch.read_msb;
        ch.read_msb = !ch.read_msb;
    }
    // read_msb has already been flipped here, so in two-byte access the latch survives the LSB
    // read and is released after the MSB.
    if (ch.latched && (ch.access != 3 || !ch.read_msb)) ch.latched = false;
    return static_cast<uint8_t>(high ? v >> 8 : v);
}

void Pit8254::write(unsigned offset, uint8_t v, uint64_t now) {
    if (offset == 3) {
        const unsigned sel = v >> 6;
        if (sel == 3) return; // read-back: not modelled
        Channel& ch = ch_[sel];
        const unsigned access = (v >> 4) & 3;
        if (access == 0) {
            // A second latch command is ignored until the first value has been read.
            if (!ch.latched) {
                ch.latch = count(ch, now);
                ch.latched = true;
            }
            return;
        }
        ch.access = static_cast<uint8_t>(access);
        ch.mode = static_cast<uint8_t>(((v >> 1) & 7) > 5 ? ((v >> 1) & 3) : ((v >> 1) & 7));
        ch.counting = false;
        ch.write_msb = ch.read_msb = ch.latched = false;
        if (sel == 0) schedule(tick_at(now));
        return;
    }
    Channel& ch = ch_[offset];
    uint32_t value;
    if (ch.access == 1) {
        value = v;
    } else if (ch.access == 2) {
        value = uint32_t{v} << 8;
    } else if (!ch.write_msb) {
        ch.low = v;
        ch.write_msb = true;
        if (ch.mode == 0 && offset == 0) {
            ch.counting = false; // mode 0 stops counting at the first byte
            schedule(tick_at(now));
        }
        return;
    } else {
        value = ch.low | (uint32_t{v} << 8);
        ch.write_msb = false;
    }
    // A written zero means 65536, the longest count, which also keeps the modulo in count() from
    // dividing by zero.
    ch.reload = value ? value : 0x10000;
    ch.start_tick = tick_at(now);
    ch.counting = true;
    if (offset == 0) schedule(ch.start_tick);
}

} // namespace qvm
