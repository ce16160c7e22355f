// The debug console of Bochs and QEMU at port 0xE9: every byte written goes
// out; a read returns the port number's low byte, the presence check guests
// use to detect it.
#pragma once

#include <stdint.h>

#include "vm/devices/byte_output.h"

namespace qvm {

inline constexpr uint16_t DEBUGCON_PORT = 0xE9;
inline constexpr uint8_t DEBUGCON_READBACK = 0xE9;

class Debugcon {
  public:
    uint8_t read() const { return DEBUGCON_READBACK; }
    void write(uint8_t value) { out_.put(value); }

    ByteOutput& written() { return out_; }
    const ByteOutput& written() const { return out_; }

  private:
    ByteOutput out_;
};

} // namespace qvm
