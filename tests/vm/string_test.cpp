// String instructions: rep with RCX = 0, both directions, repe/repne
// stopping on the compare, and the registers after each.
#include <gtest/gtest.h>

#include <string.h>

#include "support/guest.h"

namespace {

using namespace qvm;
using qvm_test::data_at;
using qvm_test::Guest;

constexpr uint64_t src = data_at, dst = data_at + 0x1000;

// One instruction with its registers before and after. A zero rsi or rdi also turns off the check
// of that register, and a zero mask leaves the flags unchecked.
struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t rcx, rax, rsi, rdi;
    bool df;
    uint64_t want_rcx, want_rsi, want_rdi;
    // Read as a little-endian number, so the byte at dst is the lowest one: copying 1, 2, 3, 4, 5
    // gives 0x0504030201.
    uint64_t dst_qword; // the first 8 bytes at dst afterwards
    uint64_t want_flags, mask;
};

constexpr uint64_t CF = rflags::cf, ZF = rflags::zf;

// The counts include the element that ends a repeat. In the cmpsb case bytes 1 to 3 match and the
// fourth differs, so RCX goes from 8 to 4 and both pointers move by 4; 4 minus 0xee borrows, which
// sets CF and clears ZF. The backward stosd writes at dst + 4 and then at dst, leaving RDI at dst
// - 4.
const Case cases[] = {
    {"rep movsb with RCX = 0 moves nothing",
     {0xf3, 0xa4},
     0,
     0,
     src,
     dst,
     false,
     0,
     src,
     dst,
     0,
     0,
     0},
    {"rep movsb copies RCX bytes forward",
     {0xf3, 0xa4},
     5,
     0,
     src,
     dst,
     false,
     0,
     src + 5,
     dst + 5,
     0x0000000504030201,
     0,
     0},
    {"movsq without rep moves one element",
     {0x48, 0xa5},
     7,
     0,
     src,
     dst,
     false,
     7,
     src + 8,
     dst + 8,
     0x0807060504030201,
     0,
     0},
    {"rep stosd backward with DF",
     {0xf3, 0xab},
     2,
     0xaabbccdd,
     src,
     dst + 4,
     true,
     0,
     src,
     dst - 4,
     0xaabbccddaabbccdd,
     0,
     0},
    {"rep stosq with RCX = 0 stores nothing",
     {0xf3, 0x48, 0xab},
     0,
     ~0ull,
     src,
     dst,
     false,
     0,
     src,
     dst,
     0,
     0,
     0},
    {"repe cmpsb stops after the first difference",
     {0xf3, 0xa6},
     8,
     0,
     src,
     src + 0x100,
     false,
     4,
     src + 4,
     src + 0x104,
     0,
     CF,
     CF | ZF},
    {"repne scasb stops on the match", {0xf2, 0xae}, 8, 3, 0, src, false, 5, 0, src + 3, 0, ZF, ZF},
    {"repne scasb runs out without a match",
     {0xf2, 0xae},
     4,
     0x77,
     0,
     src,
     false,
     0,
     0,
     src + 4,
     0,
     0,
     ZF},
    {"lodsw loads AX and steps by 2",
     {0x66, 0xad},
     0,
     0xffffffff,
     src,
     0,
     false,
     0,
     src + 2,
     0,
     0,
     0,
     0},
    {"rep movsb with a 32-bit address size wraps ESI/EDI",
     {0x67, 0xf3, 0xa4},
     1,
     0,
     0xffffffff00000000 | src,
     dst,
     false,
     0,
     src + 1,
     dst + 1,
     0x01,
     0,
     0},
};

TEST(String, RepAndDirection) {
    for (const Case& c : cases) {
        Guest g;
        g.long_mode();
        // Bytes 1 to 16 make each position tell its own value: the scan for 3 stops after three
        // bytes, with RCX at 8 - 3 = 5.
        for (unsigned i = 0; i < 16; ++i) g.ram()[src + i] = static_cast<uint8_t>(i + 1);
        // A second copy of the source differing at its fourth byte.
        memcpy(g.ram() + src + 0x100, g.ram() + src, 16);
        g.ram()[src + 0x103] = 0xee;
        CpuState& s = g.state();
        s.gpr[RCX] = c.rcx;
        s.gpr[RAX] = c.rax;
        s.gpr[RSI] = c.rsi;
        s.gpr[RDI] = c.rdi;
        // DF is only ever set here, never cleared, because each case starts with a new guest.
        if (c.df) s.rflags |= rflags::df;
        const StopReport r = g.step(c.bytes);
        const CpuState a = g.m().cpu();
        EXPECT_EQ(r.kind, StopKind::None) << c.what;
        EXPECT_EQ(a.gpr[RCX], c.want_rcx) << c.what;
        if (c.rsi) {
            EXPECT_EQ(a.gpr[RSI], c.want_rsi) << c.what;
        }
        if (c.rdi) {
            EXPECT_EQ(a.gpr[RDI], c.want_rdi) << c.what;
        }
        EXPECT_EQ(g.peek64(dst), c.dst_qword) << c.what << std::hex << " 0x" << g.peek64(dst);
        EXPECT_EQ(a.rflags & c.mask, c.want_flags) << c.what;
        // Only the lodsw case begins with 0x66. It loads 0x0201 into AX and must keep the upper
        // half of EAX, so 0xffffffff becomes 0xffff0201. Another case with this prefix would be
        // held to the same value.
        if (c.bytes[0] == 0x66) {
            EXPECT_EQ(a.gpr[RAX], 0xffff0201u) << c.what;
        }
        EXPECT_EQ(g.m().instructions(), 1u) << c.what << ": a rep is one instruction";
    }
}

} // namespace

namespace {

// A rep with a huge count yields every 2^20 elements (RIP stays on it),
// so a run's budget still bounds it; the result is the same as in one go.
TEST(String, LongRepYieldsToTheBudget) {
    Guest g;
    g.long_mode();
    g.code({0xf3, 0xaa, 0xf4}); // rep stosb; hlt
    qvm::CpuState& s = g.state();
    s.gpr[qvm::RDI] = 0x400000;
    // Three full parts and a rest of 5, so the last part is a short one.
    s.gpr[qvm::RCX] = (3u << 20) + 5;
    s.gpr[qvm::RAX] = 0x5a;
    g.apply();
    qvm::StopReport r = g.m().step();
    EXPECT_EQ(r.kind, qvm::StopKind::None);
    EXPECT_EQ(g.m().cpu().rip, qvm_test::code_at);
    // One step took 2^20 elements off the count, and RIP still points at the rep so that the next
    // step goes on with it.
    EXPECT_EQ(g.m().cpu().gpr[qvm::RCX], (2u << 20) + 5);
    // Two more full parts, the rest of 5 and the hlt take four of the 100 allowed.
    r = g.m().run(100);
    EXPECT_EQ(r.kind, qvm::StopKind::Halted);
    EXPECT_EQ(g.m().instructions(), 5u); // four parts of the rep, then hlt
    EXPECT_EQ(g.m().cpu().gpr[qvm::RCX], 0u);
    EXPECT_EQ(g.m().cpu().gpr[qvm::RDI], 0x400000u + (3u << 20) + 5);
    // The last byte of the range is filled and the one after it is untouched, so the parts join up
    // without running over.
    EXPECT_EQ(g.ram()[0x400000 + (3u << 20) + 4], 0x5a);
    EXPECT_EQ(g.ram()[0x400000 + (3u << 20) + 5], 0);
}

} // namespace
