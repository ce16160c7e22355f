// The machine's I/O port space: COM1 (a 16550 at 0x3F8..0x3FF) and the debug
// console at 0xE9. Every other port reads all-ones of the access size and
// ignores writes, as an unclaimed ISA port does. A word or dword access is
// that many byte accesses at consecutive ports, lowest byte first, which is
// how a byte-wide ISA device sees it.
#pragma once

#include <stdint.h>

#include "vm/devices/bus.h"
#include "vm/devices/debugcon.h"
#include "vm/devices/uart16550.h"

namespace qvm {

class PlatformPorts final : public PortBus {
  public:
    uint32_t in(uint16_t port, unsigned size) override;
    void out(uint16_t port, unsigned size, uint32_t value) override;

    Uart16550& com1() { return com1_; }
    Debugcon& debugcon() { return debugcon_; }

  private:
    uint8_t in_byte(uint16_t port);
    void out_byte(uint16_t port, uint8_t value);

    Uart16550 com1_;
    Debugcon debugcon_;
};

} // namespace qvm
