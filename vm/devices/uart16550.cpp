/*
 * Emulates a serial port whose transmitter finishes instantly and whose input waits in a ring
 * buffer. receive() fills the ring, take_input() moves one byte at a time into rbr_, and a read of
 * the data register frees it for the next. iir() and irq() derive the interrupt from that state,
 * so a caller should ask irq() again after each access.
 */
#include "vm/devices/uart16550.h"

namespace qvm {

size_t Uart16550::receive(const uint8_t* bytes, size_t n) {
    size_t taken = 0;
    // Bytes that don't fit are left to the caller, so the count returned may be below n.
    for (; taken < n && in_count_ < UART_INPUT_BYTES; ++taken, ++in_count_)
        in_[(in_head_ + in_count_) % UART_INPUT_BYTES] = bytes[taken];
    if (ier_ & uart::IER_RECEIVED) take_input();
    return taken;
}

void Uart16550::take_input() {
    // An unread byte is not overwritten; the others wait in the ring. Loopback holds them back
    // too, as rbr_ then carries the guest's own writes.
    if (data_ready_ || in_count_ == 0 || loopback()) return;
    rbr_ = in_[in_head_];
    in_head_ = (in_head_ + 1) % UART_INPUT_BYTES;
    --in_count_;
    data_ready_ = true;
}

uint8_t Uart16550::iir() const {
    if (data_ready_ && (ier_ & uart::IER_RECEIVED)) return uart::IIR_RECEIVED;
    if (thr_empty_pending_ && (ier_ & uart::IER_THR_EMPTY)) return uart::IIR_THR_EMPTY;
    return uart::IIR_NONE_PENDING;
}

bool Uart16550::irq() const {
    return (mcr_ & uart::MCR_OUT2) && iir() != uart::IIR_NONE_PENDING;
}

bool Uart16550::listening() {
    if (!dlab() && (ier_ & uart::IER_RECEIVED)) listened_ = true;
    return listened_;
}

uint8_t Uart16550::read(unsigned offset) {
    const bool lsr = offset == uart::LSR;
    // Two status reads in a row, with no other register access between them, count as polling for
    // input.
    if (lsr && last_was_lsr_) listened_ = true;
    last_was_lsr_ = lsr;
    switch (offset) {
    case uart::RBR_THR: {
        if (dlab()) return dll_;
        listened_ = true;
        const uint8_t v = rbr_;
        // This must be cleared before take_input(), which would otherwise return without loading.
        // With the receive interrupt off, the next byte is loaded when the guest reads LSR.
        data_ready_ = false;
        if (ier_ & uart::IER_RECEIVED) take_input();
        return v;
    }
    case uart::IER:
        return dlab() ? dlm_ : ier_;
    case uart::IIR_FCR: {
        const uint8_t v = iir();
        // Reading acknowledges this cause only when it is the one reported; behind a received byte
        // it stays pending.
        if (v == uart::IIR_THR_EMPTY) thr_empty_pending_ = false;
        return static_cast<uint8_t>(v | ((fcr_ & uart::FCR_ENABLE) ? uart::IIR_FIFOS_ENABLED : 0));
    }
    case uart::LCR:
        return lcr_;
    case uart::MCR:
        return mcr_;
    case uart::LSR:
        take_input();
        return uart::LSR_THR_EMPTY | uart::LSR_TRANSMITTER_EMPTY |
               (data_ready_ ? uart::LSR_DATA_READY : 0);
    case uart::MSR:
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
    last_was_lsr_ = false;
    switch (offset) {
    case uart::RBR_THR:
        if (dlab()) {
            dll_ = value;
        } else if (loopback()) {
            rbr_ = value;
            data_ready_ = true;
        } else {
            out_.put(value);
        }
        // The transmitter is empty again at once.
        if (!dlab()) thr_empty_pending_ = true;
        return;
    case uart::IER:
        if (dlab()) {
            dlm_ = value;
        } else {
            // Newly enabling this interrupt raises it at once, since the transmitter is already
            // empty; writing the same enable bit again does not.
            if ((value & ~ier_) & uart::IER_THR_EMPTY) thr_empty_pending_ = true;
            ier_ = value & 0x0F;
            if (ier_ & uart::IER_RECEIVED) take_input();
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
