/*
 * Joins the devices into one port space, one MMIO space and one interrupt output. Accesses are
 * routed by address, and ISA lines go through isa_irq(), which drives both the 8259 pair and the
 * I/O APIC. advance() sets the clock that later timer accesses see and fires the timers that are
 * due, next_change() tells when the next one is, and raised() followed by acknowledge() hands out
 * a vector.
 */
#include "vm/devices/platform_ports.h"

namespace qvm {

namespace {

bool is_pic(uint16_t port) {
    return (port & ~1u) == PIC_MASTER || (port & ~1u) == PIC_SLAVE;
}

} // namespace

uint8_t PlatformPorts::in_byte(uint16_t port) {
    if (port >= COM1_BASE && port < COM1_BASE + UART_PORT_COUNT) {
        const uint8_t v = com1_.read(port - COM1_BASE);
        // The read may have taken the last byte or cleared a cause, so the line's level is passed
        // on afterwards.
        isa_irq(COM1_IRQ, com1_.irq());
        return v;
    }
    if (port == DEBUGCON_PORT) return debugcon_.read();
    if (is_pic(port)) return pic_.read(port);
    if (port >= PIT_BASE && port < PIT_BASE + PIT_PORT_COUNT)
        return pit_.read(port - PIT_BASE, now_);
    return 0xFF;
}

void PlatformPorts::out_byte(uint16_t port, uint8_t value) {
    if (port >= COM1_BASE && port < COM1_BASE + UART_PORT_COUNT) {
        com1_.write(port - COM1_BASE, value);
        isa_irq(COM1_IRQ, com1_.irq());
    } else if (port == DEBUGCON_PORT) {
        debugcon_.write(value);
    } else if (is_pic(port)) {
        pic_.write(port, value);
    } else if (port >= PIT_BASE && port < PIT_BASE + PIT_PORT_COUNT) {
        pit_.write(port - PIT_BASE, value, now_);
    }
}

void PlatformPorts::isa_irq(unsigned irq, bool high) {
    pic_.set_irq(irq, high);
    uint8_t vector;
    if (ioapic_.isa_line(irq, high, vector)) lapic_.accept(vector);
}

void PlatformPorts::advance(uint64_t now) {
    now_ = now;
    if (pit_.edge_by(now)) {
        // Channel 0's output rose: an edge on IRQ 0.
        isa_irq(0, true);
        // The pulse ends at once: an accepted request stays latched in its controller, and the low
        // level lets the next expiry make a new rising edge.
        isa_irq(0, false);
    }
    lapic_.advance(now);
}

uint64_t PlatformPorts::next_change() const {
    const uint64_t pit = pit_.next_edge(), timer = lapic_.next_expiry();
    return pit < timer ? pit : timer;
}

bool PlatformPorts::raised() const {
    return lapic_.pending() >= 0 || (pic_.pending() && lapic_.passes_pic());
}

uint8_t PlatformPorts::acknowledge() {
    // The order matches raised(), with the local APIC first. Call this after raised() has returned
    // true.
    if (lapic_.pending() >= 0) return lapic_.acknowledge();
    return pic_.acknowledge();
}

bool PlatformPorts::claims(uint64_t pa) const {
    return (pa >= LAPIC_BASE && pa < LAPIC_BASE + LAPIC_BYTES) ||
           (pa >= IOAPIC_BASE && pa < IOAPIC_BASE + IOAPIC_BYTES);
}

// Both APICs' registers are 32-bit words 16-byte aligned: an access of
// another size or place reads or writes the word it falls in.
uint64_t PlatformPorts::mmio_read(uint64_t pa, unsigned size) {
    // A byte read at LAPIC_BASE + 0x32 takes the word at 0x30, 0x00050014, shifts it by 16 and
    // returns 0x05.
    const unsigned shift = 8 * (pa & 3);
    const unsigned offset = static_cast<unsigned>(pa & 0xFFC);
    const uint64_t word = pa >= LAPIC_BASE ? lapic_.read(offset, now_) : ioapic_.read(offset);
    const uint64_t v = word >> shift;
    return size >= 8 ? v : v & ((1ull << (8 * size)) - 1);
}

void PlatformPorts::mmio_write(uint64_t pa, unsigned, uint64_t value) {
    const unsigned offset = static_cast<unsigned>(pa & 0xFFC);
    const uint32_t word = static_cast<uint32_t>(value << (8 * (pa & 3)));
    // One comparison is enough because claims() admits just two windows, and the I/O APIC's is the
    // lower one.
    if (pa >= LAPIC_BASE)
        lapic_.write(offset, word, now_);
    else
        ioapic_.write(offset, word);
}

size_t PlatformPorts::receive(const uint8_t* bytes, size_t n) {
    const size_t taken = com1_.receive(bytes, n);
    isa_irq(COM1_IRQ, com1_.irq());
    return taken;
}

uint32_t PlatformPorts::in(uint16_t port, unsigned size) {
    uint32_t value = 0;
    // A fifth byte would need a shift of 32, which is undefined for a 32-bit value, so larger
    // sizes stop at four.
    for (unsigned i = 0; i < size && i < 4; ++i)
        value |= uint32_t{in_byte(static_cast<uint16_t>(port + i))} << (8 * i);
    return value;
}

void PlatformPorts::out(uint16_t port, unsigned size, uint32_t value) {
    for (unsigned i = 0; i < size && i < 4; ++i)
        out_byte(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace qvm
