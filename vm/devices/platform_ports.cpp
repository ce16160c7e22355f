/*
 * Routes each byte of a port access to COM1 or the debug console by its own port number.
 */
#include "vm/devices/platform_ports.h"

namespace qvm {

uint8_t PlatformPorts::in_byte(uint16_t port) {
    if (port >= COM1_BASE && port < COM1_BASE + UART_PORT_COUNT)
        return com1_.read(port - COM1_BASE);
    if (port == DEBUGCON_PORT) return debugcon_.read();
    return 0xFF;
}

void PlatformPorts::out_byte(uint16_t port, uint8_t value) {
    if (port >= COM1_BASE && port < COM1_BASE + UART_PORT_COUNT) {
        com1_.write(port - COM1_BASE, value);
    } else if (port == DEBUGCON_PORT) {
        debugcon_.write(value);
    }
}

uint32_t PlatformPorts::in(uint16_t port, unsigned size) {
    uint32_t value = 0;
    // The bound of 4 keeps the shift below 32. A two-byte read at 0x3FF takes its low byte from
    // COM1's last register and its high byte, 0xFF, from unclaimed port 0x400.
    for (unsigned i = 0; i < size && i < 4; ++i)
        value |= uint32_t{in_byte(static_cast<uint16_t>(port + i))} << (8 * i);
    return value;
}

void PlatformPorts::out(uint16_t port, unsigned size, uint32_t value) {
    for (unsigned i = 0; i < size && i < 4; ++i)
        out_byte(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace qvm
