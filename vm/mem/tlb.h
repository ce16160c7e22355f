// A direct-mapped TLB from linear page to host page. Each entry keeps one
// tag per kind of access, so a page read through a clean entry still walks
// the tables on its first write (which sets the dirty bit), and a page that
// holds decoded code is never written through the fast path.
#pragma once

#include <stdint.h>

#include "vm/mem/ram.h" // load_le, store_le

namespace qvm {

enum class Access : uint8_t { Read, Write, Fetch };

constexpr unsigned page_shift = 12;
constexpr uint64_t page_bytes = 1ull << page_shift;
constexpr uint64_t page_offset_mask = page_bytes - 1;

constexpr unsigned tlb_bits = 11;
constexpr unsigned tlb_size = 1u << tlb_bits;
constexpr uint64_t tlb_invalid = ~0ull; // no linear page number is all-ones

struct TlbEntry {
    uint64_t read_tag, write_tag, fetch_tag; // linear page number, or tlb_invalid
    uint64_t paddr;                          // physical address of the page
    uint8_t* host;                           // its bytes in guest RAM
};

// The tag that lets an access of this kind through an entry.
constexpr uint64_t TlbEntry::*tlb_tag(Access acc) {
    return acc == Access::Read    ? &TlbEntry::read_tag
           : acc == Access::Write ? &TlbEntry::write_tag
                                  : &TlbEntry::fetch_tag;
}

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

// The slot of a linear page: the page folded to 32 bits (its high half
// onto its low) times a constant with its bits spread (Fibonacci hashing),
// the top tlb_bits of the product. Surfaces a power-of-two distance apart
// (a frame copied from a backdrop) land in different slots, where the low
// bits alone would pair their pages. The compiled blocks (vm/jit/lower.cpp)
// emit the same steps from these constants.
constexpr unsigned tlb_fold_shift = 32;
constexpr uint32_t tlb_hash_factor = 0x9E3779B1u;
constexpr unsigned tlb_index_shift = 32 - tlb_bits;
inline unsigned tlb_index(uint64_t page) {
    return (static_cast<uint32_t>(page ^ (page >> tlb_fold_shift)) * tlb_hash_factor) >>
           tlb_index_shift;
}
inline TlbEntry& tlb_slot(Tlb& t, uint64_t page) {
    return t.e[tlb_index(page)];
}
inline const TlbEntry& tlb_slot(const Tlb& t, uint64_t page) {
    return t.e[tlb_index(page)];
}

// Natively the fast path is inlined into every caller, the specialised
// forms of any address among them: a call there costs more than the
// access. vm.wasm runs its hot code compiled and keeps its size down.
#if defined(__wasm__)
#define QVM_ACCESS inline
#else
#define QVM_ACCESS __attribute__((always_inline)) inline
#endif

// The fast path of an access: the slot's entry lets an access of this kind
// to lin's page through, and the n bytes at lin stay in that page.
// Otherwise the walk, a device or two pages are the caller's slow path,
// laid out off the line of the hit.
QVM_ACCESS bool tlb_hit(const TlbEntry& e, uint64_t lin, unsigned n, Access acc) {
    return __builtin_expect(
        e.*tlb_tag(acc) == lin >> page_shift && (lin & page_offset_mask) <= page_bytes - n, 1);
}
QVM_ACCESS bool tlb_load(const Tlb& t, uint64_t lin, unsigned n, Access acc, uint64_t& v) {
    const TlbEntry& e = tlb_slot(t, lin >> page_shift);
    if (!tlb_hit(e, lin, n, acc)) return false;
    v = load_le(e.host + (lin & page_offset_mask), n);
    return true;
}
QVM_ACCESS bool tlb_store(const Tlb& t, uint64_t lin, unsigned n, uint64_t v) {
    const TlbEntry& e = tlb_slot(t, lin >> page_shift);
    if (!tlb_hit(e, lin, n, Access::Write)) return false;
    store_le(e.host + (lin & page_offset_mask), n, v);
    return true;
}

// The physical address of lin when the TLB holds its page for this access.
inline bool tlb_paddr(const Tlb& t, uint64_t lin, Access acc, uint64_t& pa) {
    const uint64_t page = lin >> page_shift;
    const TlbEntry& e = tlb_slot(t, page);
    if (e.*tlb_tag(acc) != page) return false;
    pa = e.paddr | (lin & page_offset_mask);
    return true;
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
