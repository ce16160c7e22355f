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
    // Other address forms: base + index, an index without base, RIP-relative,
    // 32-bit addresses, an FS override, RSP as the base.
    {0x48, 0x8b, 0x44, 0x0b, 0x08},
    {0x48, 0x01, 0x44, 0x0b, 0x08},
    {0x8b, 0x04, 0x8d, 0, 0, 0x20, 0},
    {0x48, 0x8b, 0x05, 0xf0, 0xff, 0xff, 0xff},
    {0x67, 0x8b, 0x43, 0x08},
    {0x64, 0x8b, 0x43, 0x08},
    {0x48, 0x89, 0x44, 0x24, 0xf0},
    {0x48, 0x83, 0x6c, 0x24, 0xf8, 0x01},
    {0x0f, 0xb6, 0x44, 0x0b, 0x08},
    {0x48, 0xc1, 0x64, 0x0b, 0x08, 0x03},
    {0x48, 0x83, 0x7c, 0x0b, 0x08, 0x00},
    // imul
    {0x0f, 0xaf, 0xc3},
    {0x48, 0x0f, 0xaf, 0xc3},
    {0x48, 0x0f, 0xaf, 0x43, 0x08},
    {0x0f, 0xaf, 0x44, 0x0b, 0x08},
    {0x6b, 0xc3, 0x81},
    {0x48, 0x69, 0xc3, 0x00, 0x00, 0x00, 0x80},
    {0x48, 0x6b, 0x43, 0x08, 0x7f},
    {0x66, 0x0f, 0xaf, 0xc3},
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
    {0xeb, 0x10},
    {0xe9, 0x00, 0xff, 0xff, 0xff},
    // cmovcc and setcc on conditions of each kind, register and memory
    {0x0f, 0x44, 0xc3},
    {0x48, 0x0f, 0x4c, 0xc3},
    {0x0f, 0x47, 0x43, 0x08},
    {0x48, 0x0f, 0x4f, 0x44, 0x0b, 0x08},
    {0x0f, 0x4a, 0xc3},
    {0x0f, 0x94, 0xc0},
    {0x0f, 0x9c, 0xc4},
    {0x0f, 0x97, 0x43, 0x08},
    {0x41, 0x0f, 0x92, 0xc0},
    // mov r, imm; lea of a 32-bit register; movsxd
    {0xb8, 0x01, 0x02, 0x03, 0x84},
    {0x49, 0xbf, 1, 2, 3, 4, 5, 6, 7, 0x88},
    {0x8d, 0x44, 0x58, 0x10},
    {0x8d, 0x05, 0xf0, 0xff, 0xff, 0xff},
    {0x48, 0x63, 0xc3},
    {0x4c, 0x63, 0x43, 0x08},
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
            s.gpr[RCX] = rng.next() % 32; // an index within the data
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

// A compare or test and the jcc after it, the last two of their block:
// every budget that ends before, between or after the two stops at the
// same instruction with the same count, registers and flags (the jcc
// leaves them as the compare set them) as the generic executors.
TEST(FastForms, CompareAndJccAgreeAtEveryBudget) {
    const std::vector<std::vector<uint8_t>> compares = {
        {0x48, 0x39, 0xd8},                      // cmp rax, rbx
        {0x39, 0xd8},                            // cmp eax, ebx
        {0x48, 0x3b, 0x43, 0x08},                // cmp rax, [rbx + 8]
        {0x48, 0x39, 0x44, 0x0b, 0x08},          // cmp [rbx + rcx + 8], rax
        {0x83, 0xf8, 0x7f},                      // cmp eax, 0x7f
        {0x48, 0x81, 0x7b, 0x08, 0, 0, 0, 0x80}, // cmp qword [rbx + 8], imm32
        {0x3d, 0xff, 0xff, 0xff, 0x7f},          // cmp eax, imm32
        {0x48, 0x85, 0xd8},                      // test rax, rbx
        {0x85, 0x43, 0x08},                      // test [rbx + 8], eax
        {0xf7, 0xc0, 0x00, 0x00, 0x00, 0x80},    // test eax, imm32
        {0x38, 0xd8},                            // cmp al, bl
    };
    // je, jne, jb, ja, jl, jg, js, jp, jo: each skips the inc after it.
    const uint8_t jccs[] = {0x74, 0x75, 0x72, 0x77, 0x7c, 0x7f, 0x78, 0x7a, 0x70};
    Rng rng{0x2545f4914f6cdd1dull};
    Guest fast, generic;
    generic.m().use_generic_forms(true);
    fast.long_mode();
    generic.long_mode();
    for (const auto& cmp : compares) {
        for (const uint8_t jcc : jccs) {
            std::vector<uint8_t> code = {0x90};
            code.insert(code.end(), cmp.begin(), cmp.end());
            code.insert(code.end(), {jcc, 0x02, 0xff, 0xc0, 0xf4}); // jcc +2; inc eax; hlt
            fast.code(code);
            generic.code(code);
            for (int round = 0; round < 8; ++round) {
                CpuState s = fast.state();
                s.rip = code_at;
                for (unsigned r = 0; r < 16; ++r) s.gpr[r] = rng.value();
                s.gpr[RBX] = data_at;
                s.gpr[RCX] = rng.next() % 32;
                if (round & 1) s.gpr[RAX] = s.gpr[RBX]; // equal operands half the time
                s.rflags = rflags::fixed1 | (rng.next() & rflags::status);
                uint8_t memory[64];
                for (auto& b : memory) b = static_cast<uint8_t>(rng.value());
                if (round & 1) memcpy(memory + 8, &s.gpr[RAX], 8);
                for (const uint64_t budget : {1, 2, 3, 100}) {
                    SCOPED_TRACE(testing::Message()
                                 << "compare " << std::hex << int(cmp[0]) << " " << int(cmp[1])
                                 << " jcc " << int(jcc) << std::dec << " round " << round
                                 << " budget " << budget);
                    StopReport r[2];
                    CpuState after[2];
                    uint64_t count[2];
                    Guest* gs[2] = {&fast, &generic};
                    for (int k = 0; k < 2; ++k) {
                        gs[k]->poke(data_at, memory, 64);
                        gs[k]->state() = s;
                        const uint64_t before = gs[k]->m().instructions();
                        r[k] = gs[k]->run(budget);
                        count[k] = gs[k]->m().instructions() - before;
                        after[k] = gs[k]->m().cpu();
                    }
                    ASSERT_EQ(r[0].kind, r[1].kind);
                    ASSERT_EQ(r[0].rip, r[1].rip);
                    ASSERT_EQ(count[0], count[1]);
                    ASSERT_EQ(count[0], budget < 100 ? budget : count[0]);
                    for (unsigned reg = 0; reg < 16; ++reg)
                        ASSERT_EQ(after[0].gpr[reg], after[1].gpr[reg]) << "register " << reg;
                    ASSERT_EQ(after[0].rip, after[1].rip);
                    ASSERT_EQ(after[0].rflags, after[1].rflags);
                }
            }
        }
    }
}

} // namespace
