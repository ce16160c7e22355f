/*
 * Models the UART's registers as plain stored bytes. The DLAB bit in LCR switches the first two
 * offsets to the divisor latch, and the loop bit in MCR decides whether a sent byte goes to the
 * output queue or back to the receiver.
 */
#include "vm/devices/uart16550.h"

namespace qvm {

uint8_t Uart16550::read(unsigned offset) {
    switch (offset) {
    case uart::RBR_THR:
        if (dlab()) return dll_;
        // Reading takes the byte: LSR stops reporting data, though rbr_ keeps its value for a
        // repeated read.
        data_ready_ = false;
        return rbr_;
    case uart::IER:
        return dlab() ? dlm_ : ier_;
    case uart::IIR_FCR:
        return uart::IIR_NONE_PENDING | ((fcr_ & uart::FCR_ENABLE) ? uart::IIR_FIFOS_ENABLED : 0);
    case uart::LCR:
        return lcr_;
    case uart::MCR:
        return mcr_;
    case uart::LSR:
        return uart::LSR_THR_EMPTY | uart::LSR_TRANSMITTER_EMPTY |
               (data_ready_ ? uart::LSR_DATA_READY : 0);
    case uart::MSR:
        // In loopback, MCR 0x1A (loop, OUT2, RTS) reads back as 0x90: 0x02 << 3 is 0x10 and 0x08
        // << 4 is 0x80.
        if (!loopback()) return uart::MSR_IDLE;
        // In loopback the modem inputs are the chip's own outputs:
        // CTS <- RTS, DSR <- DTR, RI <- OUT1, DCD <- OUT2.
        return static_cast<uint8_t>(((mcr_ & 0x02) << 3) | ((mcr_ & 0x01) << 5) |
                                    ((mcr_ & 0x04) << 4) | ((mcr_ & 0x08) << 4));
    default:
        return scr_;
    }
}

void Uart16550::write(unsigned offset, uint8_t value) {
    switch (offset) {
    case uart::RBR_THR:
        if (dlab()) {
            dll_ = value;
        } else if (loopback()) {
            // There is one receive byte and no FIFO, so a second write before a read replaces the
            // first.
            rbr_ = value;
            data_ready_ = true;
        } else {
            out_.put(value);
        }
        return;
    case uart::IER:
        if (dlab()) {
            dlm_ = value;
        } else {
            ier_ = value & 0x0F;
        }
        return;
    case uart::IIR_FCR:
        fcr_ = value;
        return;
    case uart::LCR:
        lcr_ = value;
        return;
    case uart::MCR:
        mcr_ = value & 0x1F;
        return;
    case uart::SCR:
        scr_ = value;
        return;
    default: // LSR and MSR are read-only
        return;
    }
}

} // namespace qvm
