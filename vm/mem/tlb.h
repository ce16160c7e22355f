// A direct-mapped TLB from linear page to host page. Each entry keeps one
// tag per kind of access, so a page read through a clean entry still walks
// the tables on its first write (which sets the dirty bit), and a page that
// holds decoded code is never written through the fast path.
#pragma once

#include <stdint.h>

namespace qvm {

constexpr unsigned tlb_bits = 11;
constexpr unsigned tlb_size = 1u << tlb_bits;
constexpr uint64_t tlb_invalid = ~0ull; // no linear page number is all-ones

struct TlbEntry {
    uint64_t read_tag, write_tag, fetch_tag; // linear page number, or tlb_invalid
    uint64_t paddr;                          // physical address of the page
    uint8_t* host;                           // its bytes in guest RAM
};

// Walks that ended in a 2 MiB (or 1 GiB) page, per 2 MiB of linear space:
// a miss in the 4 KiB entries inside one is filled from here without a
// walk. Only what the walk allowed is kept (write only once the leaf is
// dirty), so the result is the walk's.
constexpr unsigned large_size = 64;

struct LargeEntry {
    uint64_t tag;   // linear address >> 21, or tlb_invalid
    uint64_t paddr; // physical address of the 2 MiB region
    bool readable, writable, fetchable;
};

struct Tlb {
    TlbEntry e[tlb_size];
    LargeEntry large[large_size];
    // Counts flushes (and mode changes): a decoded block's link to the block
    // that followed it holds while this has not moved.
    uint64_t epoch;
};

// The slot of a linear page: the page folded to 32 bits times a constant
// with its bits spread (Fibonacci hashing), the top tlb_bits of the product.
// Surfaces a power-of-two distance apart (a frame copied from a backdrop)
// land in different slots, where the low bits alone would pair their pages.
constexpr uint32_t tlb_hash_factor = 0x9E3779B1u;
inline unsigned tlb_index(uint64_t page) {
    return (static_cast<uint32_t>(page ^ (page >> 32)) * tlb_hash_factor) >> (32 - tlb_bits);
}
inline TlbEntry& tlb_slot(Tlb& t, uint64_t page) {
    return t.e[tlb_index(page)];
}

inline void tlb_flush(Tlb& t) {
    ++t.epoch;
    for (TlbEntry& e : t.e) e.read_tag = e.write_tag = e.fetch_tag = tlb_invalid;
    for (LargeEntry& l : t.large) l.tag = tlb_invalid;
}

// invlpg drops every translation of the page holding lin, whatever its size.
// A 4 KiB entry filled from a 2 MiB or 1 GiB page outlives the large entry
// it came from (another region's walk may have taken that slot), so it
// cannot be told from one of a 4 KiB page: every entry within the 1 GiB
// around lin goes. Dropping more than the page is what a processor may do.
inline void tlb_flush_page(Tlb& t, uint64_t lin) {
    ++t.epoch;
    const uint64_t gib = lin >> 30;
    for (TlbEntry& x : t.e)
        if ((x.read_tag >> 18) == gib || (x.write_tag >> 18) == gib || (x.fetch_tag >> 18) == gib)
            x.read_tag = x.write_tag = x.fetch_tag = tlb_invalid;
    for (LargeEntry& l : t.large)
        if ((l.tag >> 9) == gib) l.tag = tlb_invalid;
}

// A physical page now holds decoded code: stores into it leave the fast path.
inline void tlb_drop_writes_to(Tlb& t, uint64_t paddr_page) {
    for (TlbEntry& e : t.e)
        if (e.write_tag != tlb_invalid && e.paddr == paddr_page) e.write_tag = tlb_invalid;
}

} // namespace qvm
