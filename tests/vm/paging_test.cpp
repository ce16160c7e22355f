// The 4-level walk: 4 KiB, 2 MiB and 1 GiB pages, accessed and dirty bits
// as the processor sets them, each #PF error-code bit with CR2, and the
// TLB following CR3 writes and invlpg.
#include <gtest/gtest.h>

#include "support/guest.h"

namespace {

using namespace qvm;
using qvm_test::code_at;
using qvm_test::Guest;

constexpr uint64_t P = 1, RW = 2, US = 4, A = 0x20, D = 0x40, PS = 0x80, NX = 1ull << 63;
constexpr uint64_t pml4 = 0x10000, pdpt = 0x11000, pd = 0x12000, pt = 0x13000;

// PML4[0] -> PDPT; PDPT[0] -> PD; PDPT[1]: a 1 GiB page at 0. PD[0] -> PT
// (identity 4 KiB pages of the first 2 MiB); PD[1]: a 2 MiB page at
// 0x200000. Everything user-accessible and writable unless a test changes it.
void tables(Guest& g, uint64_t flags = P | RW | US) {
    g.poke64(pml4, pdpt | flags);
    g.poke64(pdpt, pd | flags);
    g.poke64(pdpt + 8, 0 | flags | PS);
    g.poke64(pd, pt | flags);
    g.poke64(pd + 8, 0x200000 | flags | PS);
    for (uint64_t i = 0; i < 512; ++i) g.poke64(pt + 8 * i, (i << 12) | flags);
    g.state().cr3 = pml4;
}

Guest& long_mode_4k(Guest& g) {
    g.long_mode();
    tables(g);
    return g;
}

// An instruction across a page boundary runs its rest from the page its
// second page maps to now: a decoded copy of it from before a remap (and
// the TLB flush that makes the remap seen) is not used.
TEST(Paging, InstructionAcrossPagesFollowsARemapOfItsSecondPage) {
    Guest g;
    long_mode_4k(g);
    const uint64_t at = code_at + 0x1000 - 4, rest = code_at + 0x1000, other = 0x150000;
    const std::vector<uint8_t> head = {0x48, 0xb8, 0x01, 0x02}; // mov rax, imm64
    // The immediate's last 6 bytes, then add rbx, rax; dec ecx; jnz back; hlt.
    const std::vector<uint8_t> tail = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x48,
                                       0x01, 0xc3, 0xff, 0xc9, 0x75, 0xef, 0xf4};
    std::vector<uint8_t> code = head;
    code.insert(code.end(), tail.begin(), tail.end());
    g.code(code, at);
    std::vector<uint8_t> other_tail = tail;
    other_tail[5] = 0x78; // the immediate's top byte
    g.poke(other, other_tail.data(), other_tail.size());
    const uint64_t first = 0x0807060504030201, second = first + (0x70ull << 56);
    for (const uint64_t want : {first, second}) {
        g.state().rip = at;
        g.state().gpr[RBX] = 0;
        g.state().gpr[RCX] = 3; // the second and third time from the decoded copy
        ASSERT_EQ(g.run().kind, StopKind::Halted);
        EXPECT_EQ(g.state().gpr[RBX], 3 * want);
        // The rest's page now maps to the other copy (run() drops the TLB).
        g.poke64(pt + (rest >> 12) * 8, other | P | RW | US);
    }
}

// An instruction whose rest lies on a page that is not present faults as
// its fetch does, the same with and without the decoded-block cache: #PF at
// the next page, RIP on the instruction.
TEST(Paging, InstructionAcrossPagesIntoAMissingPage) {
    StopReport reports[2];
    for (const bool cache : {true, false}) {
        Guest g(cache);
        long_mode_4k(g);
        const uint64_t at = code_at + 0x1000 - 4;
        g.code({0x48, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8, 0xf4}, at);
        g.poke64(pt + ((at + 4) >> 12) * 8, 0); // the rest's page is not present
        g.state().rip = at;
        reports[cache] = g.run();
    }
    for (const StopReport& r : reports) {
        EXPECT_EQ(r.kind, StopKind::Fault);
        EXPECT_EQ(r.vector, vec::pf);
        EXPECT_EQ(r.cr2, code_at + 0x1000);
        EXPECT_EQ(r.rip, code_at + 0x1000 - 4);
    }
    EXPECT_EQ(reports[0].error_code, reports[1].error_code);
    EXPECT_EQ(reports[0].byte_count, reports[1].byte_count);
}

// mov rax, [rbx]; hlt
const std::vector<uint8_t> load = {0x48, 0x8b, 0x03, 0xf4};
// mov [rbx], rax; hlt
const std::vector<uint8_t> store = {0x48, 0x89, 0x03, 0xf4};

TEST(Paging, AccessedAndDirtyBits) {
    Guest g;
    long_mode_4k(g);
    g.poke64(0x5000, 0x1122334455667788);
    g.code(load);
    g.state().gpr[RBX] = 0x5000;
    ASSERT_EQ(g.run().kind, StopKind::Halted);
    EXPECT_EQ(g.state().gpr[RAX], 0x1122334455667788u);
    // A read sets A on every level used and D nowhere.
    EXPECT_EQ(g.peek64(pml4) & (A | D), A);
    EXPECT_EQ(g.peek64(pdpt) & (A | D), A);
    EXPECT_EQ(g.peek64(pd) & (A | D), A);
    EXPECT_EQ(g.peek64(pt + 5 * 8) & (A | D), A);
    EXPECT_EQ(g.peek64(pt + 6 * 8) & (A | D), 0u) << "an unused entry is untouched";
    // A write after a read through the same TLB entry still sets D.
    g.code({0x48, 0x8b, 0x03, 0x48, 0x89, 0x03, 0xf4});
    g.poke64(pt + 5 * 8, 0x5000 | P | RW | US);
    g.state().rip = code_at;
    ASSERT_EQ(g.run().kind, StopKind::Halted);
    EXPECT_EQ(g.peek64(pt + 5 * 8) & (A | D), A | D);
    EXPECT_EQ(g.peek64(pd) & D, 0u) << "D is set on the leaf only";
}

TEST(Paging, LargePages) {
    Guest g;
    long_mode_4k(g);
    g.poke64(0x200010, 0xabcdef);
    g.poke64(0x7008, 0x777);
    g.code({0x48, 0x8b, 0x03, 0x48, 0x8b, 0x0a, 0xf4}); // mov rax,[rbx]; mov rcx,[rdx]
    g.state().gpr[RBX] = 0x200010;                      // the 2 MiB page
    g.state().gpr[RDX] = 0x40000000 + 0x7008;           // the 1 GiB page maps 1 GiB onwards to 0
    ASSERT_EQ(g.run().kind, StopKind::Halted);
    EXPECT_EQ(g.state().gpr[RAX], 0xabcdefu);
    EXPECT_EQ(g.state().gpr[RCX], 0x777u);
    EXPECT_EQ(g.peek64(pd + 8) & (A | D), A);
    EXPECT_EQ(g.peek64(pdpt + 8) & (A | D), A);
}

struct PfCase {
    const char* what;
    uint64_t pte_index, pte; // the page-table entry changed for the case
    std::vector<uint8_t> bytes;
    uint64_t rbx;
    bool user, nxe, wp;
    uint32_t want_error;
    uint64_t want_cr2;
};

const PfCase pf_cases[] = {
    {"not present, read", 6, 0x6000 | RW | US, load, 0x6008, false, false, true, 0, 0x6008},
    {"not present, write", 6, 0, store, 0x6010, false, false, true, pf_err::write, 0x6010},
    {"read-only page, write with WP", 7, 0x7000 | P | US, store, 0x7000, false, false, true,
     pf_err::present | pf_err::write, 0x7000},
    {"reserved address bit", 8, 0x8000 | P | RW | US | (1ull << 45), load, 0x8000, false, false,
     true, pf_err::present | pf_err::reserved, 0x8000},
    {"NX bit without EFER.NXE is reserved", 8, 0x8000 | P | RW | US | NX, load, 0x8000, false,
     false, true, pf_err::present | pf_err::reserved, 0x8000},
    {"user read of a supervisor page", 10, 0xa000 | P | RW, load, 0xa000, true, false, true,
     pf_err::present | pf_err::user, 0xa000},
    {"user write to a read-only page", 7, 0x7000 | P | US, store, 0x7000, true, false, true,
     pf_err::present | pf_err::write | pf_err::user, 0x7000},
    {"fetch from a no-execute page",
     9,
     0x9000 | P | RW | US | NX,
     {0xff, 0xe3},
     0x9000,
     false,
     true,
     true,
     pf_err::present | pf_err::fetch,
     0x9000},
    {"fetch from a missing page with NXE",
     9,
     0,
     {0xff, 0xe3},
     0x9000,
     false,
     true,
     true,
     pf_err::fetch,
     0x9000},
    {"read across into a missing page", 6, 0, load, 0x5ffc, false, false, true, 0, 0x6000},
};

TEST(Paging, FaultErrorCodes) {
    for (const PfCase& c : pf_cases) {
        Guest g;
        long_mode_4k(g);
        g.poke64(pt + 8 * c.pte_index, c.pte);
        g.code(c.bytes);
        CpuState& s = g.state();
        s.gpr[RBX] = c.rbx;
        if (c.nxe) s.efer |= efer::nxe;
        if (!c.wp) s.cr0 &= ~cr0::wp;
        if (c.user) {
            s.seg[CS].selector = 0x2b;
            s.seg[CS].attributes |= 3 << seg_attr::dpl_shift;
            s.seg[SS].selector = 0x33;
            s.seg[SS].attributes |= 3 << seg_attr::dpl_shift;
        }
        const StopReport r = g.run();
        const bool fetch = c.bytes[0] == 0xff;
        EXPECT_EQ(r.kind, StopKind::Fault) << c.what;
        EXPECT_EQ(r.vector, vec::pf) << c.what;
        EXPECT_TRUE(r.has_error_code) << c.what;
        EXPECT_EQ(r.error_code, c.want_error) << c.what;
        EXPECT_EQ(r.cr2, c.want_cr2) << c.what;
        EXPECT_EQ(g.state().cr2, c.want_cr2) << c.what;
        // The report points at the faulting instruction: the load/store, or
        // the target of the jump whose fetch faulted.
        EXPECT_EQ(r.rip, fetch ? c.rbx : code_at) << c.what;
        EXPECT_EQ(r.byte_count, fetch ? 0u : 3u) << c.what;
        EXPECT_EQ(g.peek64(pt + 8 * c.pte_index) & (A | D), c.pte & (A | D))
            << c.what << ": a faulting access sets no A/D bit";
    }
}

TEST(Paging, SupervisorWriteWithoutWriteProtect) {
    Guest g;
    long_mode_4k(g);
    g.poke64(pt + 7 * 8, 0x7000 | P | US);
    g.state().cr0 &= ~cr0::wp;
    g.state().gpr[RAX] = 42;
    g.state().gpr[RBX] = 0x7000;
    g.code(store);
    EXPECT_EQ(g.run().kind, StopKind::Halted);
    EXPECT_EQ(g.peek64(0x7000), 42u);
}

// The TLB keeps translations until the guest flushes them; after invlpg or
// a CR3 write the new tables are used.
TEST(Paging, InvlpgAndCr3Flush) {
    Guest g;
    long_mode_4k(g);
    g.poke64(0x5000, 0x55);
    g.poke64(0x6000, 0x66);
    // mov rax,[rbx]; mov [rcx],rdx (rewrites PT[5] to map 0x6000); invlpg [rbx];
    // mov rsi,[rbx]; hlt
    g.code({0x48, 0x8b, 0x03, 0x48, 0x89, 0x11, 0x0f, 0x01, 0x3b, 0x48, 0x8b, 0x33, 0xf4});
    CpuState& s = g.state();
    s.gpr[RBX] = 0x5000;
    s.gpr[RCX] = pt + 5 * 8;
    s.gpr[RDX] = 0x6000 | P | RW | US;
    ASSERT_EQ(g.run().kind, StopKind::Halted);
    EXPECT_EQ(g.state().gpr[RAX], 0x55u);
    EXPECT_EQ(g.state().gpr[RSI], 0x66u);

    // The same through a CR3 reload: mov [rcx],rdx; mov rax,cr3; mov cr3,rax;
    // mov rsi,[rbx]; hlt (PT[5] back to 0x5000).
    g.code({0x48, 0x89, 0x11, 0x0f, 0x20, 0xd8, 0x0f, 0x22, 0xd8, 0x48, 0x8b, 0x33, 0xf4});
    g.state().rip = code_at;
    g.state().gpr[RDX] = 0x5000 | P | RW | US;
    ASSERT_EQ(g.run().kind, StopKind::Halted);
    EXPECT_EQ(g.state().gpr[RSI], 0x55u);
}

// A rep store that runs into a missing page stops at the faulting element
// with RCX and RDI counting what was done.
TEST(Paging, RepStopsAtTheFaultingElement) {
    Guest g;
    long_mode_4k(g);
    g.poke64(pt + 6 * 8, 0);
    g.code({0xf3, 0xaa, 0xf4}); // rep stosb
    CpuState& s = g.state();
    s.gpr[RDI] = 0x5ffe;
    s.gpr[RCX] = 4;
    s.gpr[RAX] = 0xab;
    const StopReport r = g.run();
    EXPECT_EQ(r.kind, StopKind::Fault);
    EXPECT_EQ(r.vector, vec::pf);
    EXPECT_EQ(r.cr2, 0x6000u);
    EXPECT_EQ(r.error_code, pf_err::write);
    EXPECT_EQ(g.state().gpr[RDI], 0x6000u);
    EXPECT_EQ(g.state().gpr[RCX], 2u);
    EXPECT_EQ(g.ram()[0x5fff], 0xab);
}

} // namespace
