// A 16550 UART without a line behind it. The transmitter is always empty and
// every byte written to THR leaves at once; nothing is ever received except
// in loopback mode (MCR bit 4), where THR feeds RBR as on the chip, so the
// usual loopback probe of a driver passes. The registers a driver programs
// (IER, LCR, MCR, SCR, the divisor latch) keep what was written and read it
// back; no interrupt is ever raised (there is no interrupt controller).
#pragma once

#include <stdint.h>

#include "vm/devices/byte_output.h"

namespace qvm {

inline constexpr uint16_t COM1_BASE = 0x3F8;
inline constexpr uint16_t UART_PORT_COUNT = 8;

// Register offsets from the base and the bits the model gives meaning to.
namespace uart {
inline constexpr unsigned RBR_THR = 0, IER = 1, IIR_FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6,
                          SCR = 7;
inline constexpr uint8_t LCR_DLAB = 0x80;
inline constexpr uint8_t MCR_LOOP = 0x10;
inline constexpr uint8_t LSR_DATA_READY = 0x01;
inline constexpr uint8_t LSR_THR_EMPTY = 0x20;
inline constexpr uint8_t LSR_TRANSMITTER_EMPTY = 0x40;
inline constexpr uint8_t IIR_NONE_PENDING = 0x01;
inline constexpr uint8_t IIR_FIFOS_ENABLED = 0xC0;
inline constexpr uint8_t FCR_ENABLE = 0x01;
// Modem status with nothing attached but the lines a terminal would raise:
// carrier detect, data set ready, clear to send (as QEMU's 16550 reports).
inline constexpr uint8_t MSR_IDLE = 0xB0;
} // namespace uart

class Uart16550 {
  public:
    uint8_t read(unsigned offset);
    void write(unsigned offset, uint8_t value);

    ByteOutput& transmitted() { return out_; }
    const ByteOutput& transmitted() const { return out_; }

  private:
    bool dlab() const { return (lcr_ & uart::LCR_DLAB) != 0; }
    bool loopback() const { return (mcr_ & uart::MCR_LOOP) != 0; }

    ByteOutput out_;
    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, fcr_ = 0;
    uint8_t dll_ = 0, dlm_ = 0;
    uint8_t rbr_ = 0;
    bool data_ready_ = false;
};

} // namespace qvm
