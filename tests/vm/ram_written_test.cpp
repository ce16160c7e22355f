// A front end writing guest RAM between runs: writes that miss decoded code
// keep every decoded block; writes over executed code are seen by the next
// run, including through a kept block that jumps into a rewritten page.
#include <gtest/gtest.h>
#include <string.h>

#include "support/guest.h"

namespace {

using namespace qvm;
using qvm_test::code_at;
using qvm_test::data_at;
using qvm_test::Guest;
using qvm_test::ram_size;

// Two blocks on two pages: eax = first + second, then hlt.
constexpr uint64_t page_a = code_at;
constexpr uint64_t page_b = code_at + 0x1000;
constexpr uint64_t first_imm = page_a + 1;  // of mov eax, imm32
constexpr uint64_t second_imm = page_b + 1; // of add eax, imm32

void place(Guest& g, uint32_t first, uint32_t second) {
    const uint8_t a[] = {0xb8, 0,    0,    0,    0,     // mov eax, first
                         0xe9, 0xf6, 0x0f, 0x00, 0x00}; // jmp page_b
    const uint8_t b[] = {0x05, 0, 0, 0, 0,              // add eax, second
                         0xf4};                         // hlt
    memcpy(g.ram() + page_a, a, sizeof a);
    memcpy(g.ram() + page_b, b, sizeof b);
    memcpy(g.ram() + first_imm, &first, 4);
    memcpy(g.ram() + second_imm, &second, 4);
    g.m().ram_written(page_a, page_b + sizeof b - page_a);
}

uint64_t run_from_start(Guest& g) {
    g.state().rip = page_a;
    g.state().gpr[RAX] = 0;
    const StopReport r = g.run();
    EXPECT_EQ(r.kind, StopKind::Halted);
    return g.state().gpr[RAX];
}

struct Write {
    const char* what;
    uint64_t at, len;
};

TEST(RamWritten, WritesMissingDecodedCodeKeepEveryBlock) {
    const Write writes[] = {
        {"another page", data_at, 4096},
        {"a line of the code's page that holds no code", page_a + 0x800, 64},
        {"the byte after the last decoded line", page_b + 64, 1},
        {"nothing, at the code", page_a, 0},
        {"beyond RAM", ram_size + 0x1000, 64},
        {"to the end of the address space, past the code", page_b + 0x1000, ~0ull},
    };
    for (const Write& w : writes) {
        Guest g;
        g.long_mode();
        place(g, 3, 4);
        ASSERT_EQ(run_from_start(g), 7u) << w.what;
        const uint64_t decoded = g.m().blocks_decoded();
        ASSERT_GT(decoded, 0u);
        if (w.at < ram_size)
            memset(g.ram() + w.at, 0x90, w.len < ram_size - w.at ? w.len : ram_size - w.at);
        g.m().ram_written(w.at, w.len);
        EXPECT_EQ(run_from_start(g), 7u) << w.what;
        EXPECT_EQ(g.m().blocks_decoded(), decoded) << w.what << ": blocks were decoded again";
    }
}

TEST(RamWritten, RewrittenCodeRunsAsWrittenAndOnlyItsPageIsDecodedAgain) {
    struct Case {
        const char* what;
        uint64_t at, len;
        uint32_t first, second;
        uint64_t redecoded; // blocks
    } cases[] = {
        {"the first block's immediate", first_imm, 4, 30, 4, 1},
        // page_a's kept block jumps to page_b: its link to the dropped block
        // must not survive.
        {"the second block's immediate", second_imm, 4, 3, 40, 1},
        {"one byte of the second immediate", second_imm + 1, 1, 3, 4 + (5 << 8), 1},
        {"both pages in one write", page_a, 0x2000, 50, 60, 2},
        {"all of RAM and more", 0, ~0ull, 70, 80, 2},
    };
    for (const Case& c : cases) {
        Guest g;
        g.long_mode();
        place(g, 3, 4);
        ASSERT_EQ(run_from_start(g), 7u) << c.what;
        // Twice, so the link from the first block to the second is in use.
        ASSERT_EQ(run_from_start(g), 7u) << c.what;
        const uint64_t decoded = g.m().blocks_decoded();
        memcpy(g.ram() + first_imm, &c.first, 4);
        memcpy(g.ram() + second_imm, &c.second, 4);
        g.m().ram_written(c.at, c.len);
        EXPECT_EQ(run_from_start(g), uint64_t{c.first} + c.second) << c.what;
        EXPECT_EQ(g.m().blocks_decoded(), decoded + c.redecoded) << c.what;
        // The rebuilt blocks are marked again: a second rewrite is seen too.
        const uint32_t again = 1000;
        memcpy(g.ram() + (c.at < page_b ? first_imm : second_imm), &again, 4);
        g.m().ram_written(c.at < page_b ? first_imm : second_imm, 4);
        EXPECT_EQ(run_from_start(g),
                  c.at < page_b ? again + uint64_t{c.second} : c.first + uint64_t{again})
            << c.what;
    }
}

// A page the front end's write left alone keeps its marks: the guest's own
// store into its code, from the rewritten page, is still seen.
TEST(RamWritten, KeptPagesStillCatchTheGuestsStores) {
    Guest g;
    g.long_mode();
    place(g, 3, 4);
    ASSERT_EQ(run_from_start(g), 7u);
    const uint8_t b[] = {0xc6, 0x04, 0x25, 0, 0, 0, 0, 9, // mov byte [first_imm], 9
                         0x05, 4,    0,    0, 0,          // add eax, 4
                         0xf4};                           // hlt
    memcpy(g.ram() + page_b, b, sizeof b);
    const uint32_t target = static_cast<uint32_t>(first_imm);
    memcpy(g.ram() + page_b + 3, &target, 4);
    g.m().ram_written(page_b, sizeof b);
    EXPECT_EQ(run_from_start(g), 7u);  // 3 + 4, and the mov now says 9
    EXPECT_EQ(run_from_start(g), 13u); // 9 + 4
}

// A run resumed without a new state follows the links between blocks:
// the kept block's link to the rewritten page's old block must be void.
TEST(RamWritten, ResumedRunDoesNotFollowLinksIntoDroppedBlocks) {
    Guest g;
    g.long_mode();
    place(g, 3, 4);
    const uint8_t back[] = {0xe9, 0xf5, 0xef, 0xff, 0xff}; // jmp page_a, after the hlt
    memcpy(g.ram() + page_b + 6, back, sizeof back);
    g.m().ram_written(page_b + 6, sizeof back);
    ASSERT_EQ(run_from_start(g), 7u);
    const uint32_t second = 40;
    memcpy(g.ram() + second_imm, &second, 4);
    g.m().ram_written(second_imm, 4);
    const StopReport r = g.m().run(1000);
    EXPECT_EQ(r.kind, StopKind::Halted);
    EXPECT_EQ(g.m().cpu().gpr[RAX], 43u);
}

} // namespace
