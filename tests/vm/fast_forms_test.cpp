// The specialised executors of the hottest instructions against their
// families' generic ones: each form, every operand size, register and
// memory operands, on many pseudo-random register, flag and memory states;
// registers, RIP, RFLAGS and the touched memory must agree exactly.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "support/guest.h"

namespace {

using namespace qvm;
using qvm_test::code_at;
using qvm_test::data_at;
using qvm_test::Guest;

// Memory operands address [rbx + 8] (data_at + 8 with RBX set below).
const std::vector<std::vector<uint8_t>> forms = {
    // ALU E,G / G,E / E,imm / acc,imm at each size, register and memory.
    {0x00, 0xd8},
    {0x01, 0xd8},
    {0x48, 0x01, 0xd8},
    {0x66, 0x01, 0xd8},
    {0x01, 0x43, 0x08},
    {0x48, 0x01, 0x43, 0x08},
    {0x10, 0xe3},
    {0x48, 0x11, 0xd8},
    {0x48, 0x19, 0xd8},
    {0x48, 0x21, 0xd8},
    {0x48, 0x29, 0x43, 0x08},
    {0x31, 0xd8},
    {0x48, 0x39, 0xd8},
    {0x38, 0x63, 0x08},
    {0x02, 0xc7},
    {0x48, 0x03, 0x43, 0x08},
    {0x2b, 0xc3},
    {0x66, 0x3b, 0x43, 0x08},
    {0x48, 0x83, 0xc0, 0x80},
    {0x83, 0xe8, 0x01},
    {0x48, 0x81, 0x63, 0x08, 0xff, 0x00, 0xff, 0x00},
    {0x80, 0x7b, 0x08, 0x7f},
    {0x48, 0x83, 0xd0, 0x01},
    {0x48, 0x83, 0xd8, 0xff},
    {0x66, 0x83, 0xf0, 0x55},
    {0x04, 0x90},
    {0x48, 0x2d, 0x00, 0x00, 0x00, 0x80},
    {0x66, 0x3d, 0x34, 0x12},
    {0x24, 0x0f},
    // test, mov, movzx/movsx
    {0x84, 0xe3},
    {0x48, 0x85, 0xd8},
    {0x85, 0x43, 0x08},
    {0xa8, 0x80},
    {0xf6, 0x43, 0x08, 0x01},
    {0x48, 0xf7, 0xc3, 0x00, 0x00, 0x00, 0x80},
    {0x88, 0xe3},
    {0x89, 0xd8},
    {0x48, 0x89, 0x43, 0x08},
    {0x66, 0x89, 0x43, 0x08},
    {0x8a, 0x63, 0x08},
    {0x8b, 0x43, 0x08},
    {0x48, 0x8b, 0xc3},
    {0xc6, 0x43, 0x08, 0x99},
    {0x48, 0xc7, 0x43, 0x08, 0xff, 0xff, 0xff, 0xff},
    {0xc7, 0xc0, 1, 2, 3, 4},
    {0x0f, 0xb6, 0xc7},
    {0x48, 0x0f, 0xb6, 0x43, 0x08},
    {0x0f, 0xb7, 0xc3},
    {0x0f, 0xbe, 0x43, 0x09},
    {0x48, 0x0f, 0xbf, 0xc3},
    {0x66, 0x0f, 0xb6, 0xc3},
    // shifts by immediates, inc/dec, lea, push/pop, call/ret, jcc
    {0x48, 0xc1, 0xe0, 0x05},
    {0xc1, 0xe8, 0x1f},
    {0xc0, 0xf8, 0x03},
    {0x66, 0xc1, 0x63, 0x08, 0x0f},
    {0x48, 0xc1, 0x7b, 0x08, 0x3f},
    {0xc1, 0xe0, 0x20},
    {0xfe, 0xc4},
    {0x48, 0xff, 0xc8},
    {0x66, 0xff, 0xc0},
    {0xff, 0xc8},
    {0x48, 0x8d, 0x44, 0x58, 0x10},
    {0x53},
    {0x5b},
    {0x54},
    {0x5c},
    {0xe8, 0x10, 0x00, 0x00, 0x00},
    {0xc3},
    {0x74, 0x10},
    {0x7c, 0x10},
    {0x7f, 0xf0},
    {0x72, 0x10},
    {0x76, 0x10},
    {0x78, 0x10},
    {0x7a, 0x10},
    {0x70, 0x10},
    {0x0f, 0x8d, 0x00, 0x01, 0x00, 0x00},
};

// A small deterministic generator.
struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Values with the edges over-represented: 0, all-ones, sign bits, small.
    uint64_t value() {
        switch (next() % 6) {
        case 0:
            return 0;
        case 1:
            return ~0ull;
        case 2:
            return 1ull << (next() % 64);
        case 3:
            return next() % 256;
        default:
            return next();
        }
    }
};

struct Outcome {
    CpuState cpu;
    StopReport stop;
    uint8_t data[64];
    uint8_t stack[64];
};

Outcome run_one(Guest& g, const std::vector<uint8_t>& bytes, const CpuState& start,
                const uint8_t* memory) {
    g.poke(data_at, memory, 64);
    g.state() = start;
    Outcome o;
    o.stop = g.step(bytes);
    o.cpu = g.m().cpu();
    memcpy(o.data, g.ram() + data_at, 64);
    memcpy(o.stack, g.ram() + qvm_test::stack_top - 64, 64);
    return o;
}

TEST(FastForms, AgreeWithTheGenericExecutors) {
    Rng rng{0x9e3779b97f4a7c15ull};
    Guest fast, generic;
    generic.m().use_generic_forms(true);
    fast.long_mode();
    generic.long_mode();
    for (const auto& bytes : forms) {
        for (int round = 0; round < 60; ++round) {
            CpuState s = fast.state();
            for (unsigned r = 0; r < 16; ++r) s.gpr[r] = rng.value();
            s.gpr[RBX] = data_at;
            s.gpr[RSP] = qvm_test::stack_top - 8 * (rng.next() % 4);
            s.rflags = rflags::fixed1 | (rng.next() & rflags::status);
            uint8_t memory[64];
            for (auto& b : memory) b = static_cast<uint8_t>(rng.value());
            const Outcome a = run_one(fast, bytes, s, memory);
            const Outcome b = run_one(generic, bytes, s, memory);
            SCOPED_TRACE(testing::Message() << "form " << std::hex << int(bytes[0]) << " "
                                            << int(bytes[1 % bytes.size()]) << " (" << std::dec
                                            << bytes.size() << " bytes), round " << round);
            ASSERT_EQ(a.stop.kind, b.stop.kind);
            for (unsigned r = 0; r < 16; ++r)
                ASSERT_EQ(a.cpu.gpr[r], b.cpu.gpr[r]) << "register " << r;
            ASSERT_EQ(a.cpu.rip, b.cpu.rip);
            ASSERT_EQ(a.cpu.rflags, b.cpu.rflags);
            ASSERT_EQ(memcmp(a.data, b.data, 64), 0);
            ASSERT_EQ(memcmp(a.stack, b.stack, 64), 0);
        }
    }
}

} // namespace
