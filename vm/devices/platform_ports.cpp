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
        pic_.set_irq(COM1_IRQ, com1_.irq());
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
        pic_.set_irq(COM1_IRQ, com1_.irq());
    } else if (port == DEBUGCON_PORT) {
        debugcon_.write(value);
    } else if (is_pic(port)) {
        pic_.write(port, value);
    } else if (port >= PIT_BASE && port < PIT_BASE + PIT_PORT_COUNT) {
        pit_.write(port - PIT_BASE, value, now_);
    }
}

void PlatformPorts::advance(uint64_t now) {
    now_ = now;
    if (pit_.edge_by(now)) {
        // Channel 0's output rose: an edge on IRQ 0.
        pic_.set_irq(0, true);
        pic_.set_irq(0, false);
    }
}

size_t PlatformPorts::receive(const uint8_t* bytes, size_t n) {
    const size_t taken = com1_.receive(bytes, n);
    pic_.set_irq(COM1_IRQ, com1_.irq());
    return taken;
}

uint32_t PlatformPorts::in(uint16_t port, unsigned size) {
    uint32_t value = 0;
    for (unsigned i = 0; i < size && i < 4; ++i)
        value |= uint32_t{in_byte(static_cast<uint16_t>(port + i))} << (8 * i);
    return value;
}

void PlatformPorts::out(uint16_t port, unsigned size, uint32_t value) {
    for (unsigned i = 0; i < size && i < 4; ++i)
        out_byte(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace qvm
