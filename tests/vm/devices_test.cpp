// The port space: COM1, the debug console, the unclaimed ports, and the
// bounded output queues the front ends drain.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vm/devices/platform_ports.h"

using namespace qvm;

namespace {

std::string drain(ByteOutput& out) {
    std::string s;
    uint8_t buf[7]; // smaller than what is queued: take() runs more than once
    for (size_t n; (n = out.take(buf, sizeof buf)) > 0;) s.append(buf, buf + n);
    return s;
}

TEST(Ports, UnclaimedPortsReadAllOnesOfTheAccessSize) {
    auto p = std::make_unique<PlatformPorts>();
    struct {
        uint16_t port;
        unsigned size;
        uint32_t value;
    } cases[] = {
        {0x60, 1, 0xFF},        {0x60, 2, 0xFFFF},
        {0x60, 4, 0xFFFFFFFF},  {0x3F7, 1, 0xFF},
        {0x400, 4, 0xFFFFFFFF}, {0xCF8, 4, 0xFFFFFFFF},
        {0xE8, 1, 0xFF},        {0xEA, 1, 0xFF},
        {0xFFFF, 1, 0xFF},      {0xE9, 1, DEBUGCON_READBACK},
        {0x3FD, 1, 0x60}, // COM1 LSR: transmitter empty, nothing received
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p->in(c.port, c.size), c.value) << std::hex << c.port << " size " << c.size;
        p->out(c.port, c.size, 0x12345678);
    }
    // Of the writes, only the one to the debug console came out (LSR is
    // read-only), and the unclaimed ports still read all-ones.
    EXPECT_EQ(p->com1().transmitted().total(), 0u);
    EXPECT_EQ(drain(p->debugcon().written()), "\x78");
    for (const auto& c : cases)
        EXPECT_EQ(p->in(c.port, c.size), c.value) << std::hex << c.port << " size " << c.size;
}

TEST(Ports, Com1TransmitsThrBytesInOrder) {
    auto p = std::make_unique<PlatformPorts>();
    for (char c : std::string("boot\r\n")) p->out(COM1_BASE, 1, static_cast<uint8_t>(c));
    EXPECT_EQ(drain(p->com1().transmitted()), "boot\r\n");
    EXPECT_EQ(p->in(COM1_BASE + uart::LSR, 1), 0x60);
}

// A driver's initialisation: divisor latch, line settings, FIFO, modem
// control. None of it may come out as serial bytes, and what it programs
// reads back.
TEST(Ports, Com1DriverSetupIsNotOutput) {
    auto p = std::make_unique<PlatformPorts>();
    const uint16_t b = COM1_BASE;
    p->out(b + uart::IER, 1, 0x00);
    p->out(b + uart::LCR, 1, 0x80); // DLAB
    p->out(b + 0, 1, 0x03);         // divisor 3 (38400 baud)
    p->out(b + 1, 1, 0x00);
    EXPECT_EQ(p->in(b + 0, 1), 0x03);
    p->out(b + uart::LCR, 1, 0x03); // 8N1
    p->out(b + uart::IIR_FCR, 1, 0xC7);
    p->out(b + uart::MCR, 1, 0x0B);
    p->out(b + uart::SCR, 1, 0x5A);
    EXPECT_EQ(p->in(b + uart::LCR, 1), 0x03);
    EXPECT_EQ(p->in(b + uart::MCR, 1), 0x0B);
    EXPECT_EQ(p->in(b + uart::SCR, 1), 0x5A);
    EXPECT_EQ(p->in(b + uart::IIR_FCR, 1), 0xC1); // FIFOs on, nothing pending
    EXPECT_EQ(p->in(b + uart::MSR, 1), uart::MSR_IDLE);
    EXPECT_EQ(p->com1().transmitted().total(), 0u);
    p->out(b, 1, 'x');
    EXPECT_EQ(drain(p->com1().transmitted()), "x");
}

// The usual probe: loopback on, a byte sent, the same byte received, and
// nothing on the line.
TEST(Ports, Com1LoopbackEchoesWithoutTransmitting) {
    auto p = std::make_unique<PlatformPorts>();
    const uint16_t b = COM1_BASE;
    p->out(b + uart::MCR, 1, 0x1E);
    p->out(b, 1, 0xAE);
    EXPECT_EQ(p->in(b + uart::LSR, 1), 0x61); // data ready
    EXPECT_EQ(p->in(b, 1), 0xAE);
    EXPECT_EQ(p->in(b + uart::LSR, 1), 0x60);
    EXPECT_EQ(p->in(b + uart::MSR, 1), 0xD0); // RTS->CTS, OUT1->RI, OUT2->DCD
    EXPECT_EQ(p->com1().transmitted().total(), 0u);
    p->out(b + uart::MCR, 1, 0x0F);
    p->out(b, 1, 'k');
    EXPECT_EQ(drain(p->com1().transmitted()), "k");
}

// Every register from reset, as scripts of port accesses: each step writes
// a value or reads one and states what it must be. A register a script does
// not read keeps the value the model gives it; new registers add rows.
TEST(Ports, Com1RegistersReadWhatTheChipAnswers) {
    enum Op { W, R };
    struct Step {
        Op op;
        unsigned reg;
        uint8_t value; // written, or expected
    };
    using uart::IER, uart::IIR_FCR, uart::LCR, uart::LSR, uart::MCR, uart::MSR, uart::SCR;
    constexpr unsigned THR = uart::RBR_THR, DLL = uart::RBR_THR, DLM = uart::IER;
    const struct {
        const char* name;
        std::vector<Step> steps;
    } scripts[] = {
        {"reset values",
         {{R, IER, 0x00},
          {R, IIR_FCR, 0x01},
          {R, LCR, 0x00},
          {R, MCR, 0x00},
          {R, LSR, 0x60},
          {R, MSR, 0xB0},
          {R, SCR, 0x00}}},
        // IIR's FIFO bits follow FCR bit 0 alone: the clear bits, the DMA
        // mode and the trigger level enable nothing.
        {"FCR bit 0 enables the FIFOs",
         {{W, IIR_FCR, 0x01},
          {R, IIR_FCR, 0xC1},
          {W, IIR_FCR, 0x06},
          {R, IIR_FCR, 0x01},
          {W, IIR_FCR, 0xC0},
          {R, IIR_FCR, 0x01},
          {W, IIR_FCR, 0x08},
          {R, IIR_FCR, 0x01},
          {W, IIR_FCR, 0xC7},
          {R, IIR_FCR, 0xC1},
          {W, IIR_FCR, 0xFE},
          {R, IIR_FCR, 0x01},
          {W, IIR_FCR, 0xFF},
          {R, IIR_FCR, 0xC1},
          {W, IIR_FCR, 0x00},
          {R, IIR_FCR, 0x01}}},
        {"IER keeps its low four bits",
         {{W, IER, 0xFF},
          {R, IER, 0x0F},
          {W, IER, 0xA5},
          {R, IER, 0x05},
          {W, IER, 0},
          {R, IER, 0}}},
        {"MCR keeps its low five bits",
         {{W, MCR, 0xFF},
          {R, MCR, 0x1F},
          {W, MCR, 0xE3},
          {R, MCR, 0x03},
          {W, MCR, 0},
          {R, MCR, 0}}},
        {"LCR and SCR keep every bit",
         {{W, LCR, 0x7F},
          {R, LCR, 0x7F},
          {W, SCR, 0xFF},
          {R, SCR, 0xFF},
          {W, SCR, 0x00},
          {R, SCR, 0x00},
          {W, LCR, 0x00},
          {R, LCR, 0x00}}},
        // DLAB switches offsets 0 and 1 to the divisor latch and back; IER
        // and the latch keep their own values.
        {"the divisor latch behind DLAB",
         {{W, IER, 0x03},
          {W, LCR, 0x83},
          {R, LCR, 0x83},
          {W, DLL, 0x0C},
          {W, DLM, 0xA1},
          {R, DLL, 0x0C},
          {R, DLM, 0xA1},
          {W, LCR, 0x03},
          {R, IER, 0x03},
          {W, LCR, 0x80},
          {R, DLM, 0xA1},
          {R, DLL, 0x0C},
          {W, LCR, 0x00},
          {R, IER, 0x03}}},
        // LSR and MSR are read-only: writes change neither.
        {"LSR and MSR ignore writes",
         {{W, LSR, 0x00},
          {R, LSR, 0x60},
          {W, LSR, 0xFF},
          {R, LSR, 0x60},
          {W, MSR, 0x00},
          {R, MSR, 0xB0},
          {W, MSR, 0xFF},
          {R, MSR, 0xB0}}},
        // In loopback the modem inputs are the outputs (CTS <- RTS, DSR <-
        // DTR, RI <- OUT1, DCD <- OUT2) and THR feeds RBR.
        {"loopback: MSR from each MCR output",
         {{W, MCR, 0x10},
          {R, MSR, 0x00},
          {W, MCR, 0x11},
          {R, MSR, 0x20},
          {W, MCR, 0x12},
          {R, MSR, 0x10},
          {W, MCR, 0x14},
          {R, MSR, 0x40},
          {W, MCR, 0x18},
          {R, MSR, 0x80},
          {W, MCR, 0x1F},
          {R, MSR, 0xF0},
          {W, MCR, 0x0F},
          {R, MSR, 0xB0}}},
        {"loopback: a byte sent is received once",
         {{W, MCR, 0x10},
          {R, LSR, 0x60},
          {W, THR, 0x5A},
          {R, LSR, 0x61},
          {R, THR, 0x5A},
          {R, LSR, 0x60},
          {W, THR, 0x00},
          {R, LSR, 0x61},
          {R, THR, 0x00},
          {R, LSR, 0x60},
          {W, MCR, 0x00},
          {R, LSR, 0x60}}},
    };
    for (const auto& script : scripts) {
        auto p = std::make_unique<PlatformPorts>();
        int n = 0;
        for (const Step& s : script.steps) {
            const uint16_t port = static_cast<uint16_t>(COM1_BASE + s.reg);
            if (s.op == W) {
                p->out(port, 1, s.value);
            } else {
                EXPECT_EQ(p->in(port, 1), s.value)
                    << script.name << ", step " << n << ": register " << s.reg;
            }
            ++n;
        }
        EXPECT_EQ(p->com1().transmitted().total(), 0u) << script.name;
    }
}

// A wide access is one byte access per port, lowest byte first.
TEST(Ports, WideAccessesSplitIntoBytes) {
    auto p = std::make_unique<PlatformPorts>();
    p->out(COM1_BASE, 2, 0x0F41); // THR <- 'A', IER <- 0x0F
    EXPECT_EQ(drain(p->com1().transmitted()), "A");
    EXPECT_EQ(p->in(COM1_BASE + uart::IER, 1), 0x0F);
    EXPECT_EQ(p->in(COM1_BASE + uart::LSR, 2), 0xB060u); // LSR, then MSR
    EXPECT_EQ(p->in(COM1_BASE + 6, 4), 0xFFFF00B0u);     // MSR, SCR, two unclaimed ports
    p->out(DEBUGCON_PORT - 1, 4, 0x44434241);
    EXPECT_EQ(drain(p->debugcon().written()), "B");
}

TEST(OutputQueue, WithoutADrainAFullQueueDropsAndCounts) {
    auto q = std::make_unique<ByteOutput>();
    for (size_t i = 0; i < ByteOutput::CAPACITY + 10; ++i) q->put(static_cast<uint8_t>(i));
    EXPECT_EQ(q->pending(), ByteOutput::CAPACITY);
    EXPECT_EQ(q->dropped(), 10u);
    EXPECT_EQ(q->total(), ByteOutput::CAPACITY);
    const std::string s = drain(*q);
    ASSERT_EQ(s.size(), ByteOutput::CAPACITY);
    for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(s[i]), i & 0xFF) << i;
}

TEST(OutputQueue, ADrainGetsEveryByteInOrder) {
    auto q = std::make_unique<ByteOutput>();
    std::string got;
    q->set_drain([](void* ctx, const uint8_t* bytes,
                    size_t n) { static_cast<std::string*>(ctx)->append(bytes, bytes + n); },
                 &got);
    // Take some first so the queue wraps around its end before it fills.
    for (int i = 0; i < 100; ++i) q->put('a');
    uint8_t buf[60];
    EXPECT_EQ(q->take(buf, sizeof buf), sizeof buf);
    std::string want(40, 'a');
    for (size_t i = 0; i < 3 * ByteOutput::CAPACITY; ++i) {
        const uint8_t c = static_cast<uint8_t>('0' + i % 37);
        q->put(c);
        want.push_back(static_cast<char>(c));
    }
    q->flush();
    EXPECT_EQ(q->dropped(), 0u);
    EXPECT_EQ(q->pending(), 0u);
    EXPECT_TRUE(got == want) << "drained " << got.size() << " of " << want.size();
}

} // namespace
