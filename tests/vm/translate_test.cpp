// The walk on its own, below the processor: bare RAM, a TLB and the mode
// it reads, nothing of vm/cpu. What it reports comes back as a value (the
// processor's raising of it, CR2 included, is tests/vm/paging_test.cpp's);
// what it leaves behind is the tables' accessed and dirty bits and the
// TLB's entries, which the fast path then takes.
#include <gtest/gtest.h>

#include <vector>

#include "vm/mem/paging.h"

namespace {

using namespace qvm;

constexpr uint64_t P = 1, RW = 2, US = 4, A = 0x20, D = 0x40, PS = 0x80;
constexpr uint64_t pml4 = 0x10000, pdpt = 0x11000, pd = 0x12000, pt = 0x13000;

struct Walk {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(4u << 20);
    Memory m{};
    Tlb t{};
    Walk() {
        m.ram = bytes.data();
        m.ram_bytes = bytes.size();
        m.pages = bytes.size() / 4096;
        tlb_flush(t);
        // PML4[0] -> PDPT[0] -> PD: PD[0] -> PT, identity 4 KiB pages of
        // the first 2 MiB with PT[5] read-only and PT[6] missing; PD[1] a
        // 2 MiB page at 0x200000, for the supervisor only.
        set(pml4, pdpt | P | RW | US);
        set(pdpt, pd | P | RW | US);
        set(pd, pt | P | RW | US);
        set(pd + 8, 0x200000 | P | RW | PS);
        for (uint64_t i = 0; i < 512; ++i) set(pt + 8 * i, (i << 12) | P | RW | US);
        set(pt + 8 * 5, 0x5000 | P | US);
        set(pt + 8 * 6, 0);
    }
    void set(uint64_t pa, uint64_t v) { phys_write(m, pa, 8, v); }
    uint64_t get(uint64_t pa) const { return phys_read(m, pa, 8); }
};

constexpr PagingMode long_mode{pml4, ~0ull, true, true, false, true, false, false};

PagingMode with_user(PagingMode p) {
    p.user = true;
    return p;
}
PagingMode paging_off(uint64_t lin_mask) {
    return {0, lin_mask, false, false, false, false, false, false};
}

struct Case {
    const char* what;
    PagingMode mode;
    uint64_t lin;
    Access acc;
    MemFault fault;
    uint32_t error_code;
    uint64_t paddr;
};

const Case cases[] = {
    {"paging off: linear is physical", paging_off(~0ull), 0x123456, Access::Write, MemFault::None,
     0, 0x123456},
    {"paging off outside 64-bit mode wraps at 4 GiB", paging_off(0xffffffff), 0x100001234,
     Access::Read, MemFault::None, 0, 0x1234},
    {"a 4 KiB page", long_mode, 0x3abc, Access::Read, MemFault::None, 0, 0x3abc},
    {"a 2 MiB page", long_mode, 0x2345ff, Access::Write, MemFault::None, 0, 0x2345ff},
    {"non-canonical", long_mode, 0x0000800000000000, Access::Read, MemFault::General, 0, 0},
    {"non-canonical, below the upper half", long_mode, 0xffff7ffffffff000, Access::Read,
     MemFault::General, 0, 0},
    {"non-canonical, the top bit alone", long_mode, 0x8000000000001000, Access::Read,
     MemFault::General, 0, 0},
    {"canonical upper half, unmapped", long_mode, 0xffff800000000000, Access::Read,
     MemFault::Page, 0, 0},
    {"missing page", long_mode, 0x6004, Access::Read, MemFault::Page, 0, 0},
    {"read-only page written with WP", long_mode, 0x5000, Access::Write, MemFault::Page,
     pf_err::present | pf_err::write, 0},
    {"user write to a read-only page", with_user(long_mode), 0x5008, Access::Write, MemFault::Page,
     pf_err::present | pf_err::write | pf_err::user, 0},
    {"user read of a supervisor page", with_user(long_mode), 0x200000, Access::Read, MemFault::Page,
     pf_err::present | pf_err::user, 0},
};

TEST(Translate, ReportsTheAddressOrTheFault) {
    for (const Case& c : cases) {
        Walk w;
        const Translation r = translate(w.m, w.t, c.mode, c.lin, c.acc);
        EXPECT_EQ(r.fault, c.fault) << c.what;
        EXPECT_EQ(r.error_code, c.error_code) << c.what;
        if (c.fault == MemFault::None) {
            EXPECT_EQ(r.paddr, c.paddr) << c.what;
        }
    }
}

TEST(Translate, AWalkLeavesItsBitsAndTheEntriesTheFastPathTakes) {
    Walk w;
    uint64_t v = 0;
    EXPECT_FALSE(tlb_load(w.t, 0x3008, 8, Access::Read, v)) << "a hit before any walk";
    ASSERT_EQ(translate(w.m, w.t, long_mode, 0x3008, Access::Read).fault, MemFault::None);
    // Accessed on every entry of the walk, dirty on none: it was a read.
    for (const uint64_t e : {pml4, pdpt, pd, pt + 8 * 3}) EXPECT_EQ(w.get(e) & (A | D), A) << e;
    w.set(0x3008, 0x1122334455667788);
    EXPECT_TRUE(tlb_load(w.t, 0x3008, 8, Access::Read, v));
    EXPECT_EQ(v, 0x1122334455667788u);
    // A clean page's entry lets no store through: the first write walks,
    // which sets the leaf's dirty bit.
    EXPECT_FALSE(tlb_store(w.t, 0x3008, 8, 1));
    ASSERT_EQ(translate(w.m, w.t, long_mode, 0x3008, Access::Write).fault, MemFault::None);
    EXPECT_EQ(w.get(pt + 8 * 3) & D, D);
    EXPECT_TRUE(tlb_store(w.t, 0x3008, 8, 2));
    EXPECT_EQ(w.get(0x3008), 2u);
    // Nor does the fast path take an access that leaves the page.
    EXPECT_FALSE(tlb_load(w.t, 0x3ffc, 8, Access::Read, v));

    // The processor's own accesses and faults leave the TLB as it was.
    PagingMode own = long_mode;
    own.supervisor = true;
    ASSERT_EQ(translate(w.m, w.t, own, 0x4000, Access::Read).fault, MemFault::None);
    EXPECT_FALSE(tlb_load(w.t, 0x4000, 8, Access::Read, v));
    ASSERT_EQ(translate(w.m, w.t, long_mode, 0x5000, Access::Write).fault, MemFault::Page);
    EXPECT_FALSE(tlb_store(w.t, 0x5000, 8, 3));
    EXPECT_EQ(w.get(0x5000), 0u);
}

// A hit compares the tag with the page of the access's last byte, so an
// access that runs into the next page must miss even while that page is
// held too (in its own slot); one that ends at the page's last byte hits.
TEST(Translate, AnAccessIntoTheNextPageMissesWhileBothPagesAreHeld) {
    Walk w;
    for (const uint64_t lin : {0x3000, 0x4000})
        for (const Access acc : {Access::Read, Access::Write})
            ASSERT_EQ(translate(w.m, w.t, long_mode, lin, acc).fault, MemFault::None);
    struct Crossing {
        uint64_t lin;
        unsigned n;
        bool hit;
    };
    const Crossing crossings[] = {
        {0x3ff8, 8, true},  {0x3ff9, 8, false}, {0x3fff, 2, false}, {0x3ffe, 2, true},
        {0x3ffd, 4, false}, {0x3fff, 1, true},  {0x4000, 8, true},
    };
    for (const Crossing& c : crossings) {
        uint64_t v = 0;
        EXPECT_EQ(tlb_load(w.t, c.lin, c.n, Access::Read, v), c.hit) << std::hex << c.lin;
        EXPECT_EQ(tlb_store(w.t, c.lin, c.n, 0), c.hit) << std::hex << c.lin;
    }
}

// The same holds only while no page shares a slot with the page before it,
// which the fold must keep where the low half of a page number carries into
// the high one, and where the last page of the 64-bit space wraps to 0.
TEST(Translate, NoPageSharesASlotWithThePageBeforeIt) {
    const uint64_t pages[] = {
        0, 1, 0xfffff, 0xffffffff, 0x1ffffffff, 0xfffffffffff, 0xffff8ffffffff, 0xffffffffffffe};
    for (const uint64_t p : pages) EXPECT_NE(tlb_index(p), tlb_index(p + 1)) << std::hex << p;
    EXPECT_NE(tlb_index(~0ull >> page_shift), tlb_index(0));
}

} // namespace
