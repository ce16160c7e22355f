// The I/O APIC at its MMIO window: IOREGSEL and IOWIN, the ID, version and
// arbitration registers, and 24 redirection entries. An ISA line's rising
// edge on an unmasked entry sends its vector to the local APIC (fixed
// delivery; the one processor is every destination). ISA IRQ 0 is pin 2,
// as QEMU wires it and its ACPI tables say; the rest are their own pins.
// Level-triggered entries are taken as edge-triggered (their remote IRR is
// never set).
#pragma once

#include <stdint.h>

namespace qvm {

inline constexpr uint64_t IOAPIC_BASE = 0xFEC00000;
inline constexpr uint64_t IOAPIC_BYTES = 0x20;
inline constexpr unsigned IOAPIC_PINS = 24;

class IoApic {
  public:
    uint32_t read(unsigned offset) const;
    void write(unsigned offset, uint32_t value);
    // ISA IRQ irq's level; a rising edge on an unmasked pin yields its
    // vector in `vector`.
    bool isa_line(unsigned irq, bool high, uint8_t& vector);

  private:
    uint32_t select_ = 0, id_ = 0;
    uint64_t entry_[IOAPIC_PINS] = {};
    uint32_t lines_ = 0;
    bool initialised_ = false;
    void reset();
};

} // namespace qvm
