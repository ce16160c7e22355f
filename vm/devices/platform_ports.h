// The machine's I/O port space, its MMIO devices and its interrupts: COM1
// (a 16550 at 0x3F8..0x3FF, IRQ 4), the 8259 pair (0x20/0x21, 0xA0/0xA1),
// the 8254 (0x40..0x43, channel 0 on IRQ 0), the debug console at 0xE9, the
// I/O APIC (0xFEC00000), which the ISA lines reach too, and the local APIC
// (0xFEE00000), whose requests come before the 8259's (taken through its
// LINT0 while that is ExtINT and unmasked). Every other port reads all-ones
// of the access size and ignores writes, as an unclaimed ISA port does. A word or dword access is
// that many byte accesses at consecutive ports, lowest byte first, which is
// how a byte-wide ISA device sees it.
#pragma once

#include <stdint.h>

#include "vm/devices/bus.h"
#include "vm/devices/debugcon.h"
#include "vm/devices/ioapic.h"
#include "vm/devices/lapic.h"
#include "vm/devices/pic8259.h"
#include "vm/devices/pit8254.h"
#include "vm/devices/uart16550.h"

namespace qvm {

class PlatformPorts final : public PortBus, public InterruptLine, public MmioBus {
  public:
    uint32_t in(uint16_t port, unsigned size) override;
    void out(uint16_t port, unsigned size, uint32_t value) override;

    void advance(uint64_t now) override;
    uint64_t next_change() const override;
    bool raised() const override;
    uint8_t acknowledge() override;

    bool claims(uint64_t paddr) const override;
    uint64_t mmio_read(uint64_t paddr, unsigned size) override;
    void mmio_write(uint64_t paddr, unsigned size, uint64_t value) override;

    Uart16550& com1() { return com1_; }
    Debugcon& debugcon() { return debugcon_; }
    // Bytes for COM1 to receive (Uart16550::receive); its IRQ follows.
    size_t receive(const uint8_t* bytes, size_t n);

  private:
    uint8_t in_byte(uint16_t port);
    void out_byte(uint16_t port, uint8_t value);
    void isa_irq(unsigned irq, bool high);

    Uart16550 com1_;
    Debugcon debugcon_;
    PicPair pic_;
    Pit8254 pit_;
    Lapic lapic_;
    IoApic ioapic_;
    uint64_t now_ = 0;
};

} // namespace qvm
