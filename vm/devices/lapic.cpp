/*
 * Decides which interrupt vector the processor takes next. Requests from accept() and from the
 * timer in advance() set bits in irr_; pending() weighs the highest against the task priority and
 * what is in service, acknowledge() moves it to isr_, and an EOI write clears the highest bit
 * there. The timer keeps no running count: the current count and next_ are worked out from start_,
 * initial_ and the divider, so callers pass the clock in and call advance() once next_expiry() is
 * reached.
 */
#include "vm/devices/lapic.h"

namespace qvm {

namespace {

int highest(const uint32_t (&bits)[8]) {
    // An empty word is skipped because __builtin_clz is undefined for zero. With bits[1] = 5 the
    // result is 32 + 31 - 29 = 34; an empty set gives -1.
    for (int w = 7; w >= 0; --w)
        if (bits[w]) return w * 32 + 31 - __builtin_clz(bits[w]);
    return -1;
}

void set_bit(uint32_t (&bits)[8], unsigned v) {
    bits[v / 32] |= 1u << (v % 32);
}
void clear_bit(uint32_t (&bits)[8], unsigned v) {
    bits[v / 32] &= ~(1u << (v % 32));
}

} // namespace

uint64_t Lapic::divisor() const {
    // The code is made of bits 0, 1 and 3 of the divide register. 0x3 gives code 3 and divides by
    // 2 << 3 = 16; 0xB gives code 7, which divides by 1.
    const unsigned code = (divide_ & 3) | ((divide_ >> 1) & 4);
    return code == 7 ? 1 : 2ull << code;
}

void Lapic::schedule(uint64_t now) {
    next_ = ~0ull;
    if (initial_ == 0) return;
    const uint64_t period = uint64_t{initial_} * divisor();
    const uint64_t first = start_ + period;
    if (!(lvt_timer_ & lapic::LVT_PERIODIC)) {
        if (first > now) next_ = first;
        return;
    }
    // The result is strictly later than now, so an expiry just handled is not found again. With
    // start 0 and period 100, now = 100 gives 200 and now = 250 gives 300.
    next_ = now < first ? first : first + ((now - first) / period + 1) * period;
}

void Lapic::advance(uint64_t now) {
    if (next_ == ~0ull || now < next_) return;
    // Several periods passed since the last call leave a single request, since IRR holds one bit
    // per vector. A masked timer keeps its schedule but requests nothing.
    if (enabled() && !(lvt_timer_ & lapic::LVT_MASKED)) set_bit(irr_, lvt_timer_ & 0xFF);
    // A one-shot count stays at zero; a periodic one reloads.
    if (!(lvt_timer_ & lapic::LVT_PERIODIC)) {
        next_ = ~0ull;
        return;
    }
    schedule(now);
}

uint32_t Lapic::read(unsigned offset, uint64_t now) const {
    if (offset >= lapic::ISR && offset < lapic::ISR + 0x80) return isr_[(offset - lapic::ISR) >> 4];
    if (offset >= lapic::IRR && offset < lapic::IRR + 0x80) return irr_[(offset - lapic::IRR) >> 4];
    switch (offset) {
    case lapic::ID:
        return id_;
    case lapic::VERSION:
        return lapic::VERSION_VALUE;
    case lapic::TPR:
        return tpr_;
    case lapic::LDR:
        return ldr_;
    case lapic::DFR:
        return dfr_;
    case lapic::SVR:
        return svr_;
    case lapic::ESR:
        return esr_;
    case lapic::ICR_LOW:
        return icr_low_;
    case lapic::ICR_HIGH:
        return icr_high_;
    case lapic::LVT_TIMER:
        return lvt_timer_;
    case lapic::LVT_LINT0:
        return lvt_lint0_;
    case lapic::LVT_LINT1:
        return lvt_lint1_;
    case lapic::LVT_ERROR:
        return lvt_error_;
    case lapic::TIMER_INITIAL:
        return initial_;
    case lapic::TIMER_CURRENT: {
        if (initial_ == 0) return 0;
        const uint64_t elapsed = (now - start_) / divisor();
        if (lvt_timer_ & lapic::LVT_PERIODIC)
            return static_cast<uint32_t>(initial_ - elapsed % initial_);
        return elapsed >= initial_ ? 0 : static_cast<uint32_t>(initial_ - elapsed);
    }
    case lapic::TIMER_DIVIDE:
        return divide_;
    default: // TMR (edge-triggered only: all clear) and the reserved words
        return 0;
    }
}

void Lapic::write(unsigned offset, uint32_t v, uint64_t now) {
    // While software-disabled every LVT entry stays masked.
    const uint32_t forced = enabled() ? 0 : lapic::LVT_MASKED;
    switch (offset) {
    case lapic::ID:
        id_ = v & 0xFF000000u;
        return;
    case lapic::TPR:
        tpr_ = v & 0xFF;
        return;
    case lapic::EOI: {
        const int v_in = highest(isr_);
        if (v_in >= 0) clear_bit(isr_, static_cast<unsigned>(v_in));
        return;
    }
    case lapic::LDR:
        ldr_ = v & 0xFF000000u;
        return;
    case lapic::DFR:
        dfr_ = v | 0x0FFFFFFFu;
        return;
    case lapic::SVR:
        svr_ = v & 0x3FF;
        // Setting the enable bit again later does not undo this masking: the guest must rewrite
        // each entry it wants unmasked.
        if (!enabled()) {
            lvt_timer_ |= lapic::LVT_MASKED;
            lvt_lint0_ |= lapic::LVT_MASKED;
            lvt_lint1_ |= lapic::LVT_MASKED;
            lvt_error_ |= lapic::LVT_MASKED;
        }
        return;
    case lapic::ESR:
        esr_ = 0;
        return;
    case lapic::ICR_LOW:
        icr_low_ = v & ~(1u << 12); // delivered at once: never send-pending
        return;
    case lapic::ICR_HIGH:
        icr_high_ = v & 0xFF000000u;
        return;
    case lapic::LVT_TIMER:
        lvt_timer_ = (v & (0xFF | lapic::LVT_MASKED | lapic::LVT_PERIODIC)) | forced;
        schedule(now);
        return;
    case lapic::LVT_LINT0:
        lvt_lint0_ = (v & 0x1A7FF) | forced;
        return;
    case lapic::LVT_LINT1:
        lvt_lint1_ = (v & 0x1A7FF) | forced;
        return;
    case lapic::LVT_ERROR:
        lvt_error_ = (v & 0x100FF) | forced;
        return;
    case lapic::TIMER_INITIAL:
        initial_ = v;
        start_ = now;
        schedule(now);
        return;
    case lapic::TIMER_DIVIDE:
        divide_ = v & 0xB;
        schedule(now);
        return;
    default:
        return;
    }
}

void Lapic::accept(uint8_t vector) {
    if (enabled()) set_bit(irr_, vector);
}

int Lapic::pending() const {
    const int v = highest(irr_);
    if (v < 0) return -1;
    const int in_service = highest(isr_);
    // Priority is compared by class, the upper four bits. With 0x51 in service and a TPR of 0x20
    // the threshold is 0x50: a pending 0x5F waits, while 0x61 gets through.
    const int ppr = in_service >= 0 && (static_cast<uint32_t>(in_service) & 0xF0) > (tpr_ & 0xF0)
                        ? in_service & 0xF0
                        : static_cast<int>(tpr_ & 0xF0);
    return (v & 0xF0) > ppr ? v : -1;
}

uint8_t Lapic::acknowledge() {
    const int v = pending();
    if (v < 0) return static_cast<uint8_t>(svr_ & 0xFF); // the spurious vector
    clear_bit(irr_, static_cast<unsigned>(v));
    set_bit(isr_, static_cast<unsigned>(v));
    return static_cast<uint8_t>(v);
}

bool Lapic::passes_pic() const {
    return (lvt_lint0_ & (lapic::LVT_MASKED | (7u << 8))) == lapic::LVT_EXTINT;
}

} // namespace qvm
