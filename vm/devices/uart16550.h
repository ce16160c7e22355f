// A 16550 UART. The transmitter is always empty and every byte written to
// THR leaves at once. What the front end gives it to receive waits in a
// queue and enters RBR once RBR is empty and the guest listens (reads LSR
// or has the receive interrupt enabled), so no byte is lost and when a
// byte arrives follows from what the guest does: runs stay deterministic.
// In loopback mode (MCR bit 4) THR feeds RBR as on the chip, so the usual
// loopback probe of a driver passes. The registers a driver programs (IER,
// LCR, MCR, SCR, the divisor latch) keep what was written and read it back.
// Interrupts: received data (IER bit 0) before transmitter empty (IER bit
// 1, cleared by reading IIR or writing THR), on the IRQ line while MCR's
// OUT2 is set, as a PC's board gates it.
#pragma once

#include <stddef.h>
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
inline constexpr uint8_t MCR_OUT2 = 0x08;
inline constexpr uint8_t MCR_LOOP = 0x10;
inline constexpr uint8_t IER_RECEIVED = 0x01;
inline constexpr uint8_t IER_THR_EMPTY = 0x02;
inline constexpr uint8_t IIR_THR_EMPTY = 0x02;
inline constexpr uint8_t IIR_RECEIVED = 0x04;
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

inline constexpr unsigned COM1_IRQ = 4;
inline constexpr size_t UART_INPUT_BYTES = 64 * 1024;

class Uart16550 {
  public:
    uint8_t read(unsigned offset);
    void write(unsigned offset, uint8_t value);

    ByteOutput& transmitted() { return out_; }
    const ByteOutput& transmitted() const { return out_; }

    // Queues bytes to receive; returns how many fitted (the rest is the
    // front end's to offer again).
    size_t receive(const uint8_t* bytes, size_t n);
    size_t input_waiting() const { return in_count_; }
    // The interrupt output, after OUT2.
    bool irq() const;

    // Whether the guest reads the input: it read RBR, read LSR twice with
    // no other access between (a loop polling for data does; one that sends
    // reads LSR once before each THR write), or has the receive interrupt
    // enabled when asked. Once true it stays true, so a driver that masks
    // the interrupt in its handler stays counted.
    bool listening();

  private:
    bool dlab() const { return (lcr_ & uart::LCR_DLAB) != 0; }
    bool loopback() const { return (mcr_ & uart::MCR_LOOP) != 0; }
    uint8_t iir() const;
    void take_input();

    uint8_t in_[UART_INPUT_BYTES];
    size_t in_head_ = 0, in_count_ = 0;
    bool thr_empty_pending_ = false;

    ByteOutput out_;
    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, fcr_ = 0;
    uint8_t dll_ = 0, dlm_ = 0;
    uint8_t rbr_ = 0;
    bool data_ready_ = false;
    bool listened_ = false, last_was_lsr_ = false;
};

} // namespace qvm
