/*
 * Turns rising edges on the ISA lines into vectors through a table of redirection entries. The
 * guest edits the table in two steps: a write to the select register names a register, and
 * accesses to the window then reach it. The first write or line change fills the table with masked
 * entries, and a read before that reports them as masked too.
 */
#include "vm/devices/ioapic.h"

namespace qvm {

namespace {
constexpr uint32_t VERSION = ((IOAPIC_PINS - 1) << 16) | 0x20;
constexpr uint64_t MASKED = 1ull << 16;
constexpr unsigned IOREGSEL = 0x00, IOWIN = 0x10;
} // namespace

void IoApic::reset() {
    for (uint64_t& e : entry_) e = MASKED;
    initialised_ = true;
}

uint32_t IoApic::read(unsigned offset) const {
    if (offset == IOREGSEL) return select_;
    if (offset != IOWIN) return 0;
    const unsigned r = select_ & 0xFF;
    if (r == 0) return id_;
    if (r == 1) return VERSION;
    if (r == 2) return id_;
    if (r >= 0x10 && r < 0x10 + 2 * IOAPIC_PINS) {
        const uint64_t e = initialised_ ? entry_[(r - 0x10) / 2] : MASKED;
        return static_cast<uint32_t>((r & 1) ? e >> 32 : e);
    }
    return 0;
}

void IoApic::write(unsigned offset, uint32_t v) {
    if (!initialised_) reset();
    if (offset == IOREGSEL) {
        select_ = v & 0xFF;
        return;
    }
    if (offset != IOWIN) return;
    const unsigned r = select_ & 0xFF;
    if (r == 0) {
        id_ = v & 0x0F000000u;
    } else if (r >= 0x10 && r < 0x10 + 2 * IOAPIC_PINS) {
        // Entry n spans registers 0x10 + 2n (low half) and 0x11 + 2n (high half), so 0x15 is the
        // high half of entry 2.
        uint64_t& e = entry_[(r - 0x10) / 2];
        if (r & 1)
            e = (e & 0xFFFFFFFFull) | (uint64_t{v & 0xFF000000u} << 32);
        else
            e = (e & ~0xFFFFFFFFull) | (v & 0x1AFFFu); // delivery status and remote IRR read 0
    }
}

bool IoApic::isa_line(unsigned irq, bool high, uint8_t& vector) {
    if (!initialised_) reset();
    const unsigned pin = irq == 0 ? 2 : irq;
    if (pin >= IOAPIC_PINS) return false;
    const uint32_t bit = 1u << pin;
    const bool rose = high && !(lines_ & bit);
    // The level is recorded before the mask test, so an edge on a masked pin is spent: after
    // unmasking, the line must fall and rise again.
    lines_ = high ? lines_ | bit : lines_ & ~bit;
    if (!rose || (entry_[pin] & MASKED)) return false;
    vector = static_cast<uint8_t>(entry_[pin]);
    return true;
}

} // namespace qvm
