// The PC's two 8259A interrupt controllers, the second cascaded on the
// first's IRQ 2: edge-triggered requests, the ICW1..ICW4 initialisation,
// masks (OCW1), non-specific and specific EOI (OCW2), the IRR/ISR read
// select (OCW3), automatic EOI and fixed priority (IRQ 0 first). Rotating
// priorities, special mask mode, polling and level-triggered mode are not
// modelled: their commands are taken as the nearest modelled one's or
// ignored (said at each).
#pragma once

#include <stdint.h>

namespace qvm {

inline constexpr uint16_t PIC_MASTER = 0x20, PIC_SLAVE = 0xA0;
inline constexpr unsigned PIC_CASCADE_IRQ = 2;

class Pic8259 {
  public:
    uint8_t read(unsigned offset) const;
    void write(unsigned offset, uint8_t value);
    // A request line's level; a rising edge sets its IRR bit.
    void set_line(unsigned line, bool high);
    // The highest-priority unmasked request that no request in service
    // blocks, or -1.
    int pending() const;
    // INTA for that request: in service (unless automatic EOI), vector out.
    uint8_t acknowledge(unsigned line);

  private:
    uint8_t irr_ = 0, isr_ = 0, imr_ = 0, lines_ = 0;
    uint8_t base_ = 0;
    uint8_t init_step_ = 0; // ICWs still to come: 2, 3, 4, or 0
    bool needs_icw4_ = false, single_ = false, auto_eoi_ = false, read_isr_ = false;
};

class PicPair {
  public:
    uint8_t read(uint16_t port) const;
    void write(uint16_t port, uint8_t value);
    void set_irq(unsigned irq, bool high); // 0..15
    bool pending() const;                  // the master's INTR output
    uint8_t acknowledge();                 // INTA: the vector

  private:
    void cascade();
    Pic8259 master_, slave_;
};

} // namespace qvm
