// Division at every width: results, and #DE for a zero divisor and for a
// quotient that does not fit, with RIP and every register left as they
// were before the instruction.
#include <gtest/gtest.h>

#include <vector>

#include "support/guest.h"

namespace {

using namespace qvm;
using qvm_test::Guest;

// Runs one div or idiv per table row on a fresh long-mode guest and compares the outcome with the
// row. RAX and RDX hold the dividend, or AX alone for byte forms, and RCX the divisor. A faulting
// row is checked against its own inputs, so its want_rax and want_rdx are placeholders that
// nothing reads.
struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t rax, rdx, rcx;
    bool faults;
    uint64_t want_rax, want_rdx;
};

// Two rows traced: 5 * 2^32 / 5 is 2^32, one more than EAX can hold, so it faults. 0x0105 / 0x10
// is 16 remainder 5, giving AL 0x10 and AH 0x05, while RDX keeps its 0x77.
const Case cases[] = {
    {"div ecx by zero", {0xf7, 0xf1}, 10, 0, 0, true, 0, 0},
    {"div ecx: quotient above 32 bits", {0xf7, 0xf1}, 0, 5, 5, true, 0, 0},
    {"idiv ecx: INT_MIN / -1", {0xf7, 0xf9}, 0x80000000, 0xffffffff, 0xffffffff, true, 0, 0},
    {"idiv rcx: the 128-bit minimum / -1",
     {0x48, 0xf7, 0xf9},
     0,
     0x8000000000000000,
     ~0ull,
     true,
     0,
     0},
    {"idiv cl: -128 / -1 does not fit in a byte", {0xf6, 0xf9}, 0xff80, 0, 0xff, true, 0, 0},
    {"idiv ecx: -7 / 2 truncates toward zero",
     {0xf7, 0xf9},
     0xfffffff9,
     0xffffffff,
     2,
     false,
     0xfffffffd,
     0xffffffff},
    {"div cl: AX / CL into AL and AH", {0xf6, 0xf1}, 0x0105, 0x77, 0x10, false, 0x0510, 0x77},
    {"div cx: DX:AX / CX",
     {0x66, 0xf7, 0xf1},
     0xffff0003,
     0x0001,
     0x0002,
     false,
     0xffff8001,
     0x0001},
    {"div rcx: a 128-bit dividend", {0x48, 0xf7, 0xf1}, 0, 1, 2, false, 0x8000000000000000, 0},
    {"idiv rcx: negative remainder",
     {0x48, 0xf7, 0xf9},
     static_cast<uint64_t>(-9),
     ~0ull,
     4,
     false,
     static_cast<uint64_t>(-2),
     static_cast<uint64_t>(-1)},
    {"div ecx writes EAX and EDX as 32-bit registers",
     {0xf7, 0xf1},
     0xaaaaaaaa00000009,
     0xbbbbbbbb00000000,
     2,
     false,
     4,
     1},
};

TEST(Divide, ResultsAndDivideErrors) {
    for (const Case& c : cases) {
        Guest g;
        g.long_mode();
        g.state().gpr[RAX] = c.rax;
        g.state().gpr[RDX] = c.rdx;
        g.state().gpr[RCX] = c.rcx;
        const StopReport s = g.step(c.bytes);
        const CpuState after = g.m().cpu();
        if (c.faults) {
            EXPECT_EQ(s.kind, StopKind::Fault) << c.what;
            EXPECT_EQ(s.vector, vec::de) << c.what;
            EXPECT_EQ(s.rip, qvm_test::code_at) << c.what;
            // The report still carries the whole instruction, although it did not complete.
            EXPECT_EQ(s.byte_count, c.bytes.size()) << c.what;
            EXPECT_EQ(after.rip, qvm_test::code_at) << c.what;
            EXPECT_EQ(after.gpr[RAX], c.rax) << c.what;
            EXPECT_EQ(after.gpr[RDX], c.rdx) << c.what;
            EXPECT_EQ(g.m().instructions(), 0u) << c.what << ": a fault retires nothing";
        } else {
            EXPECT_EQ(s.kind, StopKind::None) << c.what;
            // All 64 bits are compared, so the upper part counts: a 16-bit division keeps it
            // (0xffff0003 becomes 0xffff8001), a 32-bit one clears it.
            EXPECT_EQ(after.gpr[RAX], c.want_rax) << c.what << std::hex << " 0x" << after.gpr[RAX];
            EXPECT_EQ(after.gpr[RDX], c.want_rdx) << c.what << std::hex << " 0x" << after.gpr[RDX];
        }
    }
}

} // namespace
