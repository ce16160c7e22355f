// The local APIC of the one processor, in xAPIC mode at its MMIO page: ID,
// version, TPR, EOI, SVR (the software enable and the spurious vector),
// ISR/TMR/IRR, ESR, the LVT entries (timer, LINT0/1, error), and the timer
// in one-shot and periodic modes counting the machine's clock (one count
// per nanosecond before the divider, as QEMU's runs). Fixed interrupts from
// the timer and the I/O APIC go through IRR and ISR with the priority
// classes of TPR and ISR. Not modelled: x2APIC, the TSC-deadline mode,
// IPIs (ICR is stored), LINT1's NMI and the spurious interrupt itself
// (SVR's vector is kept), logical destinations (LDR/DFR are stored).
#pragma once

#include <stdint.h>

namespace qvm {

inline constexpr uint64_t LAPIC_BASE = 0xFEE00000;
inline constexpr uint64_t LAPIC_BYTES = 0x1000;

namespace lapic {
inline constexpr unsigned ID = 0x20, VERSION = 0x30, TPR = 0x80, EOI = 0xB0, LDR = 0xD0, DFR = 0xE0,
                          SVR = 0xF0, ISR = 0x100, TMR = 0x180, IRR = 0x200, ESR = 0x280,
                          ICR_LOW = 0x300, ICR_HIGH = 0x310, LVT_TIMER = 0x320, LVT_LINT0 = 0x350,
                          LVT_LINT1 = 0x360, LVT_ERROR = 0x370, TIMER_INITIAL = 0x380,
                          TIMER_CURRENT = 0x390, TIMER_DIVIDE = 0x3E0;
inline constexpr uint32_t VERSION_VALUE = 0x00050014; // version 0x14, six LVT entries
inline constexpr uint32_t SVR_ENABLE = 1u << 8;
inline constexpr uint32_t LVT_MASKED = 1u << 16;
inline constexpr uint32_t LVT_PERIODIC = 1u << 17;
inline constexpr uint32_t LVT_EXTINT = 7u << 8;
inline constexpr uint32_t LVT_NMI = 4u << 8;
} // namespace lapic

class Lapic {
  public:
    uint32_t read(unsigned offset, uint64_t now) const;
    void write(unsigned offset, uint32_t value, uint64_t now);
    // The timer's expiries up to now into IRR.
    void advance(uint64_t now);
    uint64_t next_expiry() const { return next_; }
    // A fixed interrupt from the I/O APIC.
    void accept(uint8_t vector);
    int pending() const; // the vector INTR would carry, or -1
    uint8_t acknowledge();
    // Whether the 8259's requests come in through LINT0 (ExtINT, unmasked).
    bool passes_pic() const;

  private:
    uint32_t lvt_timer_ = lapic::LVT_MASKED;
    uint32_t lvt_lint0_ = lapic::LVT_EXTINT, lvt_lint1_ = lapic::LVT_NMI;
    uint32_t lvt_error_ = lapic::LVT_MASKED;
    // As the firmware leaves it: enabled, the 8259 through LINT0 (virtual wire).
    uint32_t id_ = 0, tpr_ = 0, ldr_ = 0, dfr_ = 0xFFFFFFFF, svr_ = 0x1FF, esr_ = 0;
    uint32_t icr_low_ = 0, icr_high_ = 0;
    uint32_t initial_ = 0, divide_ = 0;
    uint32_t irr_[8] = {}, isr_[8] = {};
    uint64_t start_ = 0; // the clock when the count was loaded
    uint64_t next_ = ~0ull;

    uint64_t divisor() const;
    void schedule(uint64_t now);
    bool enabled() const { return svr_ & lapic::SVR_ENABLE; }
};

} // namespace qvm
