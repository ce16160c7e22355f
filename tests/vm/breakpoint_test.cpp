// Breakpoints: a run stops before the instruction at a breakpoint's RIP with
// the count exact, whatever the cache, the forms, the budgets or the blocks
// decoded before the breakpoint was set, and the next run goes on from it.
// The reference is a machine without a cache stepped one instruction at a
// time, noting each count at which RIP is on a breakpoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/guest.h"
#include "support/image_boot.h"
#include "support/image_file.h"
#include "vm/loader/elf_symbols.h"

namespace {

using namespace qvm;
using qvm_test::code_at;
using qvm_test::Guest;

// A counted loop whose body is one block, then a call into a function and a
// fall-through to hlt.
//   +0  mov ecx, 5        +5  add eax, 1      +8  add ebx, 2
//   +11 dec ecx           +13 jnz +5          +15 call +22
//   +20 hlt               +21 nop             +22 add edx, 3   +25 ret
const std::vector<uint8_t> LOOP = {
    0xb9, 0x05, 0x00, 0x00, 0x00, 0x83, 0xc0, 0x01, 0x83, 0xc3, 0x02, 0xff, 0xc9,
    0x75, 0xf6, 0xe8, 0x02, 0x00, 0x00, 0x00, 0xf4, 0x90, 0x83, 0xc2, 0x03, 0xc3,
};

struct Hit {
    uint64_t count;
    uint64_t rip;
    bool operator==(const Hit&) const = default;
};

// The counts at which RIP is on one of rips, stepping from the guest's state
// until it halts.
std::vector<Hit> stepped_hits(const std::vector<uint64_t>& rips) {
    Guest g(false);
    g.long_mode();
    g.code(LOOP);
    g.apply();
    std::vector<Hit> hits;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t rip = g.m().cpu().rip;
        for (uint64_t b : rips)
            if (rip == b) hits.push_back({g.m().instructions(), rip});
        if (g.m().step().kind == StopKind::Halted) return hits;
    }
    ADD_FAILURE() << "the loop did not halt";
    return hits;
}

// Runs to the halt in slices of `budget`, noting every breakpoint stop.
std::vector<Hit> run_hits(Machine& m, uint64_t budget) {
    std::vector<Hit> hits;
    for (int i = 0; i < 1000; ++i) {
        const StopReport r = m.run(budget);
        if (r.kind == StopKind::Halted) return hits;
        if (r.kind == StopKind::Breakpoint) {
            EXPECT_EQ(r.rip, m.cpu().rip);
            hits.push_back({m.instructions(), r.rip});
        } else {
            EXPECT_EQ(r.kind, StopKind::BudgetExhausted);
        }
    }
    ADD_FAILURE() << "the loop did not halt";
    return hits;
}

TEST(Breakpoint, StopsBeforeTheInstructionWithTheCountExact) {
    const std::vector<std::vector<uint64_t>> sets = {
        {code_at + 8},                                          // inside the loop's block
        {code_at + 5},                                          // the loop's start, a jump target
        {code_at + 22, code_at + 20},                           // a call's target, after a return
        {code_at, code_at + 11, code_at + 13},                  // the first instruction, a jcc
        {code_at + 5, code_at + 8, code_at + 11, code_at + 15}, // as many as it takes
    };
    for (const auto& rips : sets) {
        const std::vector<Hit> want = stepped_hits(rips);
        ASSERT_FALSE(want.empty());
        for (bool cache : {true, false})
            for (bool generic : {false, true})
                for (uint64_t budget : {1u, 2u, 3u, 7u, 1000u}) {
                    Guest g(cache);
                    g.m().use_generic_forms(generic);
                    g.long_mode();
                    g.code(LOOP);
                    g.apply();
                    for (uint64_t b : rips) ASSERT_TRUE(g.m().add_breakpoint(b));
                    const std::string what = "first 0x" + std::to_string(rips[0] - code_at) +
                                             " cache " + std::to_string(cache) + " generic " +
                                             std::to_string(generic) + " budget " +
                                             std::to_string(budget);
                    EXPECT_EQ(run_hits(g.m(), budget), want) << what;
                    // The loop ran whole: five passes, one call.
                    const CpuState s = g.m().cpu();
                    EXPECT_EQ(s.gpr[RAX], 5u) << what;
                    EXPECT_EQ(s.gpr[RBX], 10u) << what;
                    EXPECT_EQ(s.gpr[RDX], 3u) << what;
                }
    }
}

TEST(Breakpoint, SetAndRemovedAfterBlocksWereDecodedAndLinked) {
    const uint64_t at = code_at + 8;
    const std::vector<Hit> all = stepped_hits({at});
    ASSERT_EQ(all.size(), 5u);
    Guest g;
    g.long_mode();
    g.code(LOOP);
    g.apply();
    // Two passes run from decoded, linked blocks before the breakpoint exists.
    ASSERT_EQ(g.m().run(all[2].count - 1).kind, StopKind::BudgetExhausted);
    ASSERT_TRUE(g.m().add_breakpoint(at));
    StopReport r = g.m().run(1000);
    EXPECT_EQ(r.kind, StopKind::Breakpoint);
    EXPECT_EQ(g.m().instructions(), all[2].count);
    r = g.m().run(1000);
    EXPECT_EQ(r.kind, StopKind::Breakpoint);
    EXPECT_EQ(g.m().instructions(), all[3].count);
    g.m().remove_breakpoint(at);
    g.m().remove_breakpoint(at); // not set: nothing to do
    EXPECT_EQ(g.m().run(1000).kind, StopKind::Halted);
}

TEST(Breakpoint, ABudgetEndingOnOneStopsThereNextAndThenResumes) {
    const uint64_t at = code_at + 8;
    const std::vector<Hit> want = stepped_hits({at});
    Guest g;
    g.long_mode();
    g.code(LOOP);
    g.apply();
    ASSERT_TRUE(g.m().add_breakpoint(at));
    // The budget runs out with RIP on the breakpoint: the next run stops at
    // once, without an instruction, and the one after goes on.
    ASSERT_EQ(g.m().run(want[0].count).kind, StopKind::BudgetExhausted);
    EXPECT_EQ(g.m().cpu().rip, at);
    StopReport r = g.m().run(1000);
    EXPECT_EQ(r.kind, StopKind::Breakpoint);
    EXPECT_EQ(g.m().instructions(), want[0].count);
    // A step resumes too; a step onto the breakpoint stops there first.
    EXPECT_EQ(g.m().step().kind, StopKind::None);
    EXPECT_EQ(g.m().instructions(), want[0].count + 1);
    EXPECT_EQ(g.m().run(want[1].count - g.m().instructions()).kind, StopKind::BudgetExhausted);
    EXPECT_EQ(g.m().step().kind, StopKind::Breakpoint);
    EXPECT_EQ(g.m().instructions(), want[1].count);
    // A state set anew at the breakpoint stops there again.
    g.m().set_cpu(g.m().cpu());
    EXPECT_EQ(g.m().run(1000).kind, StopKind::Breakpoint);
    EXPECT_EQ(g.m().instructions(), want[1].count);
}

TEST(Breakpoint, AFixedNumberAtOnce) {
    Guest g;
    for (unsigned i = 0; i < max_breakpoints; ++i) EXPECT_TRUE(g.m().add_breakpoint(code_at + i));
    EXPECT_TRUE(g.m().add_breakpoint(code_at)); // already set
    EXPECT_FALSE(g.m().add_breakpoint(code_at + 100));
    g.m().remove_breakpoint(code_at + 1);
    EXPECT_TRUE(g.m().add_breakpoint(code_at + 100));
}

// The real image's frame loop: a breakpoint on the function it calls for
// every frame, the same stops in one long run and in uneven slices, each on
// the entry with a machine without the breakpoint there at the same count.
TEST(Breakpoint, RealImageStopsAtEveryFrameEntry) {
    constexpr uint64_t RAM = 128u << 20;
    constexpr int FRAMES = 20;
    const vmtest::Bytes image = vmtest::read_image(std::string(QUORVEL_BINARY_DIR) + "/kernel.elf");
    ASSERT_FALSE(image.empty());
    SymbolCell entry{};
    ASSERT_EQ(find_symbol(image.data(), image.size(), QUORVEL_FRAME_ENTRY, entry), nullptr);
    vmtest::ImageBoot a(image, RAM), b(image, RAM), plain(image, RAM);
    ASSERT_TRUE(a.m->add_breakpoint(entry.paddr));
    ASSERT_TRUE(b.m->add_breakpoint(entry.paddr));
    const uint64_t slices[] = {1, 997, 65536, 1000003};
    uint64_t previous = 0;
    for (int frame = 0; frame < FRAMES; ++frame) {
        ASSERT_EQ(a.run(100'000'000).kind, StopKind::Breakpoint) << "frame " << frame;
        const uint64_t count = a.m->instructions();
        EXPECT_GT(count, previous);
        previous = count;
        for (int i = 0; b.run(slices[i++ % 4]).kind != StopKind::Breakpoint;)
            ASSERT_LT(b.m->instructions(), count) << "frame " << frame;
        EXPECT_EQ(b.m->instructions(), count) << "frame " << frame;
        plain.run(count - plain.m->instructions());
        EXPECT_EQ(plain.m->cpu().rip, entry.paddr) << "frame " << frame;
    }
    EXPECT_TRUE(a.ram == plain.ram) << "RAM differs from the run without breakpoints";
    EXPECT_NE(a.serial.find("reached steady state"), std::string::npos);
}

} // namespace
