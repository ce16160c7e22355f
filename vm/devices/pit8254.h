// The PC's 8254 timer, channel 0 (IRQ 0) counted in the machine's clock:
// the counters run at PIT_HZ, so a count and the edges it raises follow
// from the time alone, and runs stay deterministic. Modes 0 (one edge at
// the terminal count), 2 and 3 (an edge every period; mode 3's count is
// read as mode 2's) with LSB, MSB or LSB-then-MSB access and the latch
// command. Channels 1 and 2 keep what is written and read back their
// reload value; nothing counts for them (their gate, port 0x61, is not
// modelled). BCD counting and the read-back command are not modelled.
#pragma once

#include <stdint.h>

namespace qvm {

inline constexpr uint16_t PIT_BASE = 0x40;
inline constexpr unsigned PIT_PORT_COUNT = 4;
inline constexpr uint32_t PIT_HZ = 1193182;
inline constexpr uint32_t NS_PER_SECOND = 1000000000;
inline constexpr uint64_t NO_EVENT = ~0ull;

class Pit8254 {
  public:
    // now: the machine's clock in nanoseconds.
    uint8_t read(unsigned offset, uint64_t now);
    void write(unsigned offset, uint8_t value, uint64_t now);
    // Whether channel 0's output rose in (the last call, now].
    bool edge_by(uint64_t now);
    // When channel 0's output next rises, or NO_EVENT.
    uint64_t next_edge() const { return next_edge_; }

  private:
    struct Channel {
        uint8_t mode = 0, access = 3; // access: 1 LSB, 2 MSB, 3 LSB then MSB
        uint32_t reload = 0x10000;
        uint64_t start_tick = 0; // the tick the count was loaded at
        bool counting = false;
        bool write_msb = false, read_msb = false; // the next byte of a two-byte access
        bool latched = false;
        uint16_t latch = 0;
        uint8_t low = 0; // the LSB written before the MSB
    };
    uint16_t count(const Channel& ch, uint64_t now) const;
    void schedule(uint64_t after_tick);

    Channel ch_[3];
    uint64_t next_edge_ = NO_EVENT;
    uint64_t next_edge_tick_ = 0;
};

// floor(a * b / d), exact for any a whose result fits 64 bits (b, d below 2^32).
uint64_t mul_div(uint64_t a, uint32_t b, uint32_t d);

} // namespace qvm
