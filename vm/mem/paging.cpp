/*
 * Turns a linear address into a physical one, trying the cheapest route first: a mask when paging
 * is off, then the 2 MiB entry, then the table walk. Each route that succeeds passes through fill,
 * which decides the kinds of access later served without coming here. The walk settles every fault
 * before it writes an accessed or dirty bit or a TLB entry, so a refused access leaves tables and
 * TLB as they were.
 */
#include "vm/mem/paging.h"

namespace qvm {

namespace {

constexpr uint64_t pte_p = 1ull << 0;
constexpr uint64_t pte_rw = 1ull << 1;
constexpr uint64_t pte_us = 1ull << 2;
constexpr uint64_t pte_a = 1ull << 5;
constexpr uint64_t pte_d = 1ull << 6;
constexpr uint64_t pte_ps = 1ull << 7;
constexpr uint64_t pte_nx = 1ull << 63;
// Address bits of an entry: 51..12, of which those at and above the
// implemented width are reserved.
constexpr uint64_t addr_bits = ((1ull << phys_addr_bits) - 1) & ~0xfffull;
constexpr uint64_t above_phys = ((1ull << 52) - 1) & ~((1ull << phys_addr_bits) - 1);

// bits carries what the walk found; the rest comes from the access. A user write to a present
// read-only page gives 1 | 2 | 4 = 7.
Translation page_fault(const PagingMode& p, Access acc, uint32_t bits) {
    uint32_t err = bits;
    if (acc == Access::Write) err |= pf_err::write;
    if (p.user) err |= pf_err::user;
    if (acc == Access::Fetch && p.nxe) err |= pf_err::fetch;
    return {0, MemFault::Page, err};
}

void fill(Memory& m, Tlb& t, const PagingMode& p, uint64_t lin, uint64_t page_pa, bool readable,
          bool writable, bool fetchable) {
    // The TLB's permissions are those of the current privilege level.
    if (p.supervisor || !ram_holds(m, page_pa, 4096)) return;
    const uint64_t page = tlb_page_of(lin);
    const unsigned i = tlb_index(lin >> page_shift);
    uint64_t* read = tlb_tags(t, Access::Read);
    uint64_t* write = tlb_tags(t, Access::Write);
    uint64_t* fetch = tlb_tags(t, Access::Fetch);
    // The three tags share one addend, so a tag left from another page would reach the new page's
    // bytes. For the same page they stay, and a write fill keeps the earlier read tag.
    if (t.paddr[i] != page_pa || (read[i] != page && write[i] != page && fetch[i] != page))
        tlb_clear(t, i);
    t.paddr[i] = page_pa;
    t.addend[i] = reinterpret_cast<uintptr_t>(m.ram + page_pa) - page;
    if (readable) read[i] = page;
    // Without a write tag, stores into a page with decoded code miss the fast path.
    if (writable && !(m.code_pages && m.code_pages[page_pa >> 12])) write[i] = page;
    if (fetchable) fetch[i] = page;
}

} // namespace

Translation translate(Memory& m, Tlb& t, const PagingMode& p, uint64_t lin, Access acc) {
    if (!p.paging) {
        const uint64_t paddr = lin & p.lin_mask;
        fill(m, t, p, paddr, paddr & ~0xfffull, true, true, true);
        return {paddr, MemFault::None, 0};
    }
    // Paging without long mode (32-bit and PAE tables) is not modelled;
    // enabling it is refused at the CR0 write, so !long_mode is unreachable.
    if (!p.long_mode || !canonical(lin)) return {0, MemFault::General, 0};

    LargeEntry& big = t.large[(lin >> 21) & (large_size - 1)];
    // An entry lacking this right falls through to the walk, which either faults or, on a first
    // write, sets the dirty bit and refills the entry as writable.
    if (big.tag == lin >> 21 && (acc == Access::Read    ? big.readable
                                 : acc == Access::Write ? big.writable
                                                        : big.fetchable)) {
        const uint64_t paddr = big.paddr | (lin & 0x1fffff);
        fill(m, t, p, lin, paddr & ~0xfffull, big.readable, big.writable, big.fetchable);
        return {paddr, MemFault::None, 0};
    }

    const bool user = p.user;
    const bool nxe = p.nxe;
    uint64_t table = p.cr3 & addr_bits;
    uint64_t entries[4];
    uint64_t entry_pa[4];
    bool rw = true, us = true, nx = false;
    unsigned level = 4; // 4 = PML4, 1 = page table
    unsigned depth = 0;
    uint64_t leaf_pa = 0, page_size = 0;
    for (;;) {
        const unsigned shift = 12 + 9 * (level - 1);
        const uint64_t pa = table + (((lin >> shift) & 0x1ff) << 3);
        const uint64_t e = phys_read(m, pa, 8);
        entries[depth] = e;
        entry_pa[depth] = pa;
        ++depth;
        // Tested before the reserved bits, which count only in a present entry.
        if (!(e & pte_p)) return page_fault(p, acc, 0);
        uint64_t reserved = e & above_phys;
        if (!nxe) reserved |= e & pte_nx;
        const bool large = (e & pte_ps) && (level == 2 || level == 3);
        if (level == 4 && (e & pte_ps)) reserved |= pte_ps;
        // A 2 MiB leaf (shift 21) must have bits 13 to 20 clear; bit 12 is exempt, being the PAT
        // bit in a large leaf.
        if (large) reserved |= e & (((1ull << shift) - 1) & ~0x1fffull);
        if (reserved) return page_fault(p, acc, pf_err::present | pf_err::reserved);
        // Writing and user access need the grant of every level, while one no-execute bit at any
        // level forbids fetching.
        rw = rw && (e & pte_rw);
        us = us && (e & pte_us);
        nx = nx || (nxe && (e & pte_nx));
        if (level == 1 || large) {
            page_size = 1ull << shift;
            leaf_pa = (e & addr_bits & ~(page_size - 1)) | (lin & (page_size - 1));
            break;
        }
        table = e & addr_bits;
        --level;
    }

    const bool wp = p.wp;
    const bool can_write = user ? (rw && us) : (rw || !wp);
    const bool can_read = !user || us;
    const bool can_fetch = can_read && !nx;
    if ((acc == Access::Write && !can_write) || (acc == Access::Read && !can_read) ||
        (acc == Access::Fetch && !can_fetch))
        return page_fault(p, acc, pf_err::present);

    // Accessed on every entry used, dirty on the leaf of a write.
    for (unsigned i = 0; i < depth; ++i) {
        uint64_t e = entries[i] | pte_a;
        if (i == depth - 1 && acc == Access::Write) e |= pte_d;
        if (e != entries[i]) {
            phys_write(m, entry_pa[i], 8, e);
            entries[i] = e;
        }
    }
    // Read after the loop above, so it includes a dirty bit just set. A page only read so far gets
    // no write tag.
    const bool dirty = entries[depth - 1] & pte_d;
    fill(m, t, p, lin, leaf_pa & ~0xfffull, can_read, can_write && dirty, can_fetch);
    if (page_size > 4096 && !p.supervisor) {
        big.tag = lin >> 21;
        // A 1 GiB page is kept in 2 MiB pieces: leaf_pa 0x40345678 gives 0x40200000.
        big.paddr = leaf_pa & ~0x1fffffull;
        big.readable = can_read;
        big.writable = can_write && dirty;
        big.fetchable = can_fetch;
    }
    return {leaf_pa, MemFault::None, 0};
}

} // namespace qvm
