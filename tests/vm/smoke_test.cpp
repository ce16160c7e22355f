// A few instructions end to end: moves, arithmetic, a loop, a call, hlt.
#include <gtest/gtest.h>

#include "support/guest.h"

namespace {

using namespace qvm;
using qvm_test::Guest;

TEST(Smoke, LoopSumsAndHalts) {
    for (bool cache : {true, false}) {
        Guest g(cache);
        g.long_mode();
        g.code({
            0x31, 0xc0,                   // xor eax, eax
            0xb9, 0x0a, 0x00, 0x00, 0x00, // mov ecx, 10
            0x01, 0xc8,                   // add eax, ecx       <- loop
            0xe2, 0xfc,                   // loop -4
            0xe8, 0x01, 0x00, 0x00, 0x00, // call +1
            0xf4,                         // hlt
            0x48, 0x83, 0xc0, 0x05,       // add rax, 5
            0xc3,                         // ret
        });
        const StopReport r = g.run();
        EXPECT_EQ(r.kind, StopKind::Halted) << cache;
        EXPECT_EQ(g.state().gpr[RAX], 60u);
        EXPECT_EQ(g.state().rip, qvm_test::code_at + 17);
        EXPECT_EQ(g.m().instructions(), 2u + 20u + 1u + 2u + 1u);
    }
}

} // namespace
