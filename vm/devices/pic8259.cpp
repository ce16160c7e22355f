/*
 * Models two cascaded interrupt controllers that turn line changes into vectors. A rising edge
 * sets a bit in irr_, pending() picks the lowest-numbered unmasked request, acknowledge() moves it
 * to isr_, and an EOI command clears it there. PicPair routes ports and lines to the right chip
 * and calls cascade() after changes, so that the master's IRQ 2 follows the slave's pending state.
 */
#include "vm/devices/pic8259.h"

namespace qvm {

namespace {
constexpr uint8_t ICW1 = 0x10, ICW1_NEEDS_ICW4 = 0x01, ICW1_SINGLE = 0x02;
constexpr uint8_t ICW4_AUTO_EOI = 0x02;
constexpr uint8_t OCW3 = 0x08, OCW3_READ = 0x02, OCW3_ISR = 0x01;
constexpr uint8_t OCW2_EOI = 0x20, OCW2_SPECIFIC = 0x40;
} // namespace

uint8_t Pic8259::read(unsigned offset) const {
    if (offset) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic8259::write(unsigned offset, uint8_t v) {
    if (offset == 0 && (v & ICW1)) {
        // Initialisation clears the mask, the requests and what is in
        // service; the edge sense starts afresh.
        imr_ = isr_ = irr_ = 0;
        read_isr_ = auto_eoi_ = false;
        needs_icw4_ = v & ICW1_NEEDS_ICW4;
        single_ = v & ICW1_SINGLE;
        init_step_ = 2;
        return;
    }
    if (offset == 1 && init_step_) {
        if (init_step_ == 2) {
            base_ = v & 0xF8;
            // ICW3 is expected only in cascade mode, and ICW4 only if ICW1 asked for it. Step 0
            // ends the sequence, and later writes to this port set the mask. The ICW3 value itself
            // is ignored, since the wiring is fixed.
            init_step_ = single_ ? (needs_icw4_ ? 4 : 0) : 3;
        } else if (init_step_ == 3) {
            init_step_ = needs_icw4_ ? 4 : 0;
        } else {
            auto_eoi_ = v & ICW4_AUTO_EOI;
            init_step_ = 0;
        }
        return;
    }
    if (offset == 1) {
        imr_ = v;
        return;
    }
    if (v & OCW3) {
        if (v & OCW3_READ) read_isr_ = v & OCW3_ISR;
        return; // polling and special mask mode are not modelled
    }
    if (v & OCW2_EOI) {
        // Rotation (bit 7) is not modelled: an EOI with it is a plain one.
        if (v & OCW2_SPECIFIC) {
            isr_ &= static_cast<uint8_t>(~(1u << (v & 7)));
        } else {
            // The lowest set bit is the highest-priority request in service, the one a nested
            // handler finishes first.
            for (unsigned i = 0; i < 8; ++i)
                if (isr_ & (1u << i)) {
                    isr_ &= static_cast<uint8_t>(~(1u << i));
                    break;
                }
        }
    }
}

void Pic8259::set_line(unsigned line, bool high) {
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    if (high && !(lines_ & bit)) irr_ |= bit;
    lines_ = static_cast<uint8_t>(high ? lines_ | bit : lines_ & ~bit);
}

int Pic8259::pending() const {
    for (unsigned i = 0; i < 8; ++i) {
        if (isr_ & (1u << i)) return -1; // in service: it and all below wait
        if (irr_ & ~imr_ & (1u << i)) return static_cast<int>(i);
    }
    return -1;
}

uint8_t Pic8259::acknowledge(unsigned line) {
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    irr_ &= static_cast<uint8_t>(~bit);
    if (!auto_eoi_) isr_ |= bit;
    return static_cast<uint8_t>(base_ | line);
}

uint8_t PicPair::read(uint16_t port) const {
    return (port & 0xF0) == PIC_SLAVE ? slave_.read(port & 1) : master_.read(port & 1);
}

void PicPair::write(uint16_t port, uint8_t value) {
    if ((port & 0xF0) == PIC_SLAVE)
        slave_.write(port & 1, value);
    else
        master_.write(port & 1, value);
    cascade();
}

void PicPair::cascade() {
    master_.set_line(PIC_CASCADE_IRQ, slave_.pending() >= 0);
}

void PicPair::set_irq(unsigned irq, bool high) {
    if (irq < 8)
        master_.set_line(irq, high);
    else
        slave_.set_line(irq - 8, high);
    cascade();
}

bool PicPair::pending() const {
    return master_.pending() >= 0;
}

uint8_t PicPair::acknowledge() {
    const int line = master_.pending();
    if (line < 0) return 0; // never asked without a request
    if (static_cast<unsigned>(line) != PIC_CASCADE_IRQ) {
        const uint8_t v = master_.acknowledge(static_cast<unsigned>(line));
        cascade();
        return v;
    }
    master_.acknowledge(PIC_CASCADE_IRQ);
    const int s = slave_.pending();
    const uint8_t v = slave_.acknowledge(static_cast<unsigned>(s < 0 ? 7 : s));
    cascade();
    return v;
}

} // namespace qvm
