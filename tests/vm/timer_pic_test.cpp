// The interrupt controller, the timer and COM1's receiver on their own,
// then the machine taking their interrupts: hlt waiting on the clock, the
// instruction after sti, and a run that gives the same clock, count and
// bytes however it is sliced.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/image_boot.h"
#include "support/image_file.h"
#include "vm/devices/lapic.h"
#include "vm/devices/platform_ports.h"

using namespace qvm;
using namespace vmtest;

namespace {

// The PC's usual set-up: vectors 0x20 and 0x28, the slave on IRQ 2.
void init_pair(PicPair& p, uint8_t master_mask, uint8_t slave_mask) {
    for (const uint16_t base : {PIC_MASTER, PIC_SLAVE}) p.write(base, 0x11);
    p.write(PIC_MASTER + 1, 0x20);
    p.write(PIC_SLAVE + 1, 0x28);
    p.write(PIC_MASTER + 1, 0x04);
    p.write(PIC_SLAVE + 1, 0x02);
    p.write(PIC_MASTER + 1, 0x01);
    p.write(PIC_SLAVE + 1, 0x01);
    p.write(PIC_MASTER + 1, master_mask);
    p.write(PIC_SLAVE + 1, slave_mask);
}

void pulse(PicPair& p, unsigned irq) {
    p.set_irq(irq, true);
    p.set_irq(irq, false);
}

TEST(Pic, PriorityInServiceAndEoi) {
    PicPair p;
    init_pair(p, 0x00, 0x00);
    EXPECT_FALSE(p.pending());
    pulse(p, 4);
    pulse(p, 1);
    pulse(p, 12); // the slave's IRQ 4, through the master's IRQ 2
    ASSERT_TRUE(p.pending());
    EXPECT_EQ(p.acknowledge(), 0x21); // IRQ 1 first
    EXPECT_FALSE(p.pending());        // in service: it and all below wait
    p.write(PIC_MASTER + 0, 0x0B);    // OCW3: read ISR
    EXPECT_EQ(p.read(PIC_MASTER), 0x02);
    p.write(PIC_MASTER, 0x20); // non-specific EOI
    EXPECT_EQ(p.acknowledge(), 0x2C);
    p.write(PIC_SLAVE, 0x20);
    p.write(PIC_MASTER, 0x20);
    EXPECT_EQ(p.acknowledge(), 0x24);
    p.write(PIC_MASTER, 0x64); // specific EOI for IRQ 4
    EXPECT_FALSE(p.pending());
    p.write(PIC_MASTER, 0x0A); // OCW3: read IRR
    EXPECT_EQ(p.read(PIC_MASTER), 0x00);
}

TEST(Pic, MaskedRequestsWaitAndEdgesCount) {
    PicPair p;
    init_pair(p, 0xFE, 0xFF);
    EXPECT_EQ(p.read(PIC_MASTER + 1), 0xFE);
    pulse(p, 3);
    EXPECT_FALSE(p.pending());
    p.set_irq(0, true);
    EXPECT_EQ(p.acknowledge(), 0x20);
    p.write(PIC_MASTER, 0x20);
    EXPECT_FALSE(p.pending()); // the line is still high: no new edge
    p.set_irq(0, false);
    p.set_irq(0, true);
    EXPECT_TRUE(p.pending());
    p.write(PIC_MASTER + 1, 0xF6); // unmasking IRQ 3 shows its request
    EXPECT_EQ(p.acknowledge(), 0x20);
    p.write(PIC_MASTER, 0x20);
    EXPECT_EQ(p.acknowledge(), 0x23);
}

TEST(Pit, MulDivIsExact) {
    EXPECT_EQ(mul_div(1000000000, PIT_HZ, NS_PER_SECOND), PIT_HZ);
    EXPECT_EQ(mul_div(~0ull, 1, 1), ~0ull);
    // (2^64 - 1) * 1193182 / 10^9, which no 64-bit product reaches.
    EXPECT_EQ(mul_div(~0ull, PIT_HZ, NS_PER_SECOND), 22010322987356910ull);
}

// Mode 2 at 1193 ticks: edges at the first nanosecond of ticks 1193, 2386,
// ...; a latched count holds while the counter runs on; mode 0 rises once.
TEST(Pit, EdgesAndCountsFollowTheClock) {
    Pit8254 t;
    EXPECT_EQ(t.next_edge(), NO_EVENT);
    t.write(3, 0x34, 0);
    t.write(0, 1193 & 0xFF, 0);
    t.write(0, 1193 >> 8, 0);
    const uint64_t first = 999848; // ceil(1193 * 10^9 / 1193182)
    EXPECT_EQ(t.next_edge(), first);
    EXPECT_FALSE(t.edge_by(first - 1));
    EXPECT_TRUE(t.edge_by(first));
    EXPECT_FALSE(t.edge_by(first));
    EXPECT_EQ(t.next_edge(), 1999695u); // ceil(2386 * 10^9 / 1193182)
    // Several periods late: one edge, and the next after now.
    EXPECT_TRUE(t.edge_by(10'000'000));
    EXPECT_GT(t.next_edge(), 10'000'000u);
    t.write(3, 0x00, 500'000 + 2 * first); // latch at tick 2982: 596 into its period
    EXPECT_EQ(t.read(0, 9'999'999) | (t.read(0, 9'999'999) << 8), 1193 - 596);
    t.write(3, 0x30, 0); // mode 0 from 0: one edge after 100 ticks
    t.write(0, 100, 0);
    t.write(0, 0, 0);
    EXPECT_TRUE(t.edge_by(t.next_edge()));
    EXPECT_EQ(t.next_edge(), NO_EVENT);
}

// Input waits until the guest listens; the receive interrupt comes before
// transmitter-empty, which reading IIR clears; OUT2 gates the line.
TEST(Com1, ReceivesByInterrupt) {
    auto p = std::make_unique<PlatformPorts>();
    const uint16_t b = COM1_BASE;
    const uint8_t text[] = {'o', 'k'};
    EXPECT_EQ(p->receive(text, 2), 2u);
    EXPECT_EQ(p->com1().input_waiting(), 2u); // nobody listens yet
    p->out(b + uart::IER, 1, uart::IER_RECEIVED | uart::IER_THR_EMPTY);
    EXPECT_FALSE(p->com1().irq()); // OUT2 clear
    p->out(b + uart::MCR, 1, uart::MCR_OUT2);
    EXPECT_TRUE(p->com1().irq());
    EXPECT_EQ(p->in(b + uart::IIR_FCR, 1), uart::IIR_RECEIVED);
    EXPECT_EQ(p->in(b + uart::LSR, 1), 0x61);
    EXPECT_EQ(p->in(b, 1), 'o');
    EXPECT_EQ(p->in(b, 1), 'k');
    EXPECT_EQ(p->in(b + uart::IIR_FCR, 1), uart::IIR_THR_EMPTY);
    EXPECT_EQ(p->in(b + uart::IIR_FCR, 1), uart::IIR_NONE_PENDING);
    EXPECT_FALSE(p->com1().irq());
    p->out(b, 1, '!');
    EXPECT_TRUE(p->com1().irq()); // empty again at once
}

constexpr uint64_t RAM = 8u << 20;

// The image's transcript and where it ended, in one run and in slices of
// uneven sizes: the clock, the count and the bytes are the same.
TEST(Interrupts, TimerRunsAlikeInAnySlices) {
    const Bytes image = read_image(test_image("pit_ticks"));
    ImageBoot whole(image, RAM);
    ASSERT_EQ(whole.run(10'000'000'000).kind, StopKind::Halted);
    for (const uint64_t slice : {1ull, 7ull, 1000ull, 99991ull}) {
        SCOPED_TRACE(slice);
        ImageBoot b(image, RAM);
        for (uint64_t n = 0; n < 100'000'000 && b.run(slice).kind == StopKind::BudgetExhausted;
             ++n) {
        }
        EXPECT_EQ(b.stop.kind, StopKind::Halted);
        EXPECT_EQ(b.serial, whole.serial);
        EXPECT_EQ(b.m->instructions(), whole.m->instructions());
        EXPECT_EQ(b.m->clock(), whole.m->clock());
    }
    // Four ticks of a millisecond, most of it waited in hlt.
    EXPECT_GT(whole.m->clock(), 3'999'000u);
    EXPECT_LT(whole.m->instructions(), 100'000u);
}

// A wait in hlt spends a run's budget as the time it lasts, so a front end
// that paces budgets paces an idle guest's time too: a slice that retires
// nothing moves the clock by exactly its budget, and the run ends waiting.
TEST(Interrupts, AWaitSpendsTheBudgetAsItsTime) {
    const Bytes image = read_image(test_image("pit_ticks"));
    ImageBoot b(image, RAM);
    constexpr uint64_t SLICE = 1000;
    int waits = 0;
    for (int n = 0; n < 100'000 && b.stop.kind != StopKind::Halted; ++n) {
        const uint64_t count = b.m->instructions(), clock = b.m->clock();
        if (b.run(SLICE).kind != StopKind::BudgetExhausted) break;
        if (b.m->instructions() != count) continue;
        EXPECT_EQ(b.m->clock() - clock, SLICE);
        ++waits;
    }
    EXPECT_EQ(b.stop.kind, StopKind::Halted);
    // Four ticks of a millisecond, waited a slice at a time.
    EXPECT_GT(waits, 3'000);
}

} // namespace

namespace {

// The local APIC's timer counts the clock through its divider; a request
// waits behind TPR and ISR of its class or above; EOI ends the highest in
// service; software-disabled, every LVT entry stays masked.
TEST(Lapic, TimerPriorityAndEoi) {
    Lapic a;
    a.write(lapic::TIMER_DIVIDE, 0x0, 0); // by 2
    a.write(lapic::LVT_TIMER, 0x41, 0);
    a.write(lapic::TIMER_INITIAL, 1000, 100);
    EXPECT_EQ(a.next_expiry(), 2100u);
    EXPECT_EQ(a.read(lapic::TIMER_CURRENT, 1100), 500u);
    a.write(lapic::TPR, 0x40, 0);
    a.advance(2100);
    EXPECT_EQ(a.read(lapic::IRR + 0x20, 0), 2u); // vector 0x41 requested
    EXPECT_EQ(a.pending(), -1);                  // class 4 is not above TPR's
    EXPECT_EQ(a.read(lapic::TIMER_CURRENT, 3000), 0u);
    EXPECT_EQ(a.next_expiry(), ~0ull); // one-shot: once
    a.write(lapic::TPR, 0x30, 0);
    EXPECT_EQ(a.pending(), 0x41);
    a.accept(0x35);
    EXPECT_EQ(a.acknowledge(), 0x41);
    EXPECT_EQ(a.pending(), -1); // 0x35's class is below 0x41's in service
    a.write(lapic::EOI, 0, 0);
    EXPECT_EQ(a.pending(), -1); // and below TPR's
    a.write(lapic::TPR, 0, 0);
    EXPECT_EQ(a.acknowledge(), 0x35);
    EXPECT_EQ(a.acknowledge(), 0xFF); // nothing left: the spurious vector
    a.write(lapic::SVR, 0xFF, 0);     // software-disabled
    a.write(lapic::LVT_TIMER, 0x41, 0);
    EXPECT_EQ(a.read(lapic::LVT_TIMER, 0), 0x41u | lapic::LVT_MASKED);
    EXPECT_FALSE(a.passes_pic());
}

// The APIC image (timers through both APICs) in slices: every access to
// the APICs from inside a chain runs again alone, at the exact clock.
TEST(Interrupts, ApicRunsAlikeInAnySlices) {
    const Bytes image = read_image(test_image("apic_timer"));
    ImageBoot whole(image, RAM);
    ASSERT_EQ(whole.run(10'000'000'000).kind, StopKind::Halted);
    for (const uint64_t slice : {1ull, 13ull, 4099ull}) {
        SCOPED_TRACE(slice);
        ImageBoot b(image, RAM);
        b.m->use_generic_forms(slice == 13);
        for (uint64_t n = 0; n < 100'000'000 && b.run(slice).kind == StopKind::BudgetExhausted;
             ++n) {
        }
        EXPECT_EQ(b.serial, whole.serial);
        EXPECT_EQ(b.m->instructions(), whole.m->instructions());
        EXPECT_EQ(b.m->clock(), whole.m->clock());
    }
}

} // namespace
