// Near branches in 64-bit mode to a non-canonical address: #GP(0) at the
// branch itself, with RSP, the stack and RIP as they were before it.
#include <gtest/gtest.h>

#include "support/guest.h"

namespace {

using namespace qvm;
using qvm_test::code_at;
using qvm_test::Guest;

TEST(Control, NonCanonicalTargetsFaultAtTheBranch) {
    // Bit 47 is set but bits 48 to 63 are clear, so with 48-bit addresses this is the first one
    // past the lower canonical half.
    constexpr uint64_t bad = 0x0000800000000000;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"ret", {0xc3}},
        {"ret imm16", {0xc2, 0x08, 0x00}},
        {"jmp rax", {0xff, 0xe0}},
        {"call rax", {0xff, 0xd0}},
        {"jmp [rsp]", {0xff, 0x24, 0x24}},
    };
    for (bool generic : {false, true}) {
        for (const auto& c : cases) {
            Guest g;
            g.m().use_generic_forms(generic);
            g.long_mode();
            // Both ret forms and jmp [rsp] read the target from this slot; jmp rax and call rax
            // take it from RAX.
            g.poke64(qvm_test::stack_top - 8, bad);
            // Marks the slot where call would push its return address, so a push made before the
            // target check shows up.
            g.poke64(qvm_test::stack_top - 16, 0x1111);
            g.state().gpr[RSP] = qvm_test::stack_top - 8;
            g.state().gpr[RAX] = bad;
            const StopReport r = g.step(c.bytes);
            const CpuState s = g.m().cpu();
            EXPECT_EQ(r.kind, StopKind::Fault) << c.what << generic;
            EXPECT_EQ(r.vector, vec::gp) << c.what << generic;
            EXPECT_EQ(r.error_code, 0u) << c.what << generic;
            // A fault raised only when fetching from the target would report bad here instead.
            EXPECT_EQ(r.rip, code_at) << c.what << generic;
            // A completed ret would leave stack_top, ret 8 stack_top + 8, and call stack_top - 16.
            EXPECT_EQ(s.gpr[RSP], qvm_test::stack_top - 8) << c.what << generic;
            EXPECT_EQ(g.peek64(qvm_test::stack_top - 16), 0x1111u) << c.what << generic;
        }
    }
}

} // namespace
