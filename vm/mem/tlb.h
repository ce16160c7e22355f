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
constexpr uint64_t tlb_invalid = ~0ull; // no page's address has its low bits set
constexpr unsigned tlb_kinds = 3;

// The linear address of the page holding lin: what a tag holds.
constexpr uint64_t tlb_page_of(uint64_t lin) {
    return lin & ~page_offset_mask;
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

// The 4 KiB entries as columns, each a power-of-two stride, so that a slot's
// byte offset in every column is its index shifted, and a hit reads one tag
// and one addend. A slot holds one page: its tag of each kind is that page's
// address or tlb_invalid, its addend the page's host bytes minus its linear
// address (wrapping), so that lin plus the addend is lin's byte in RAM.
struct Tlb {
    uint64_t tag[tlb_kinds][tlb_size];
    uint64_t addend[tlb_size];
    uint64_t paddr[tlb_size]; // physical address of the slot's page
    LargeEntry large[large_size];
    // Counts flushes (and mode changes): a decoded block's link to the block
    // that followed it holds while this has not moved.
    uint64_t epoch;
};
constexpr unsigned tlb_stride_shift = 3; // each column's element is 8 bytes
static_assert(sizeof(Tlb::addend[0]) == 1u << tlb_stride_shift &&
              sizeof(Tlb::tag[0][0]) == 1u << tlb_stride_shift);

// The slot of a linear page: the page's high half added to its low (a fold)
// times a constant with its bits spread (Fibonacci hashing), the top
// tlb_bits of the 32-bit product. Surfaces a power-of-two distance apart (a
// frame copied from a backdrop) land in different slots, where the low bits
// alone would pair their pages. Folding by addition keeps the next page one
// or two factors on from its predecessor, never in the same slot (checked
// below): a hit compares the tag with the page of the access's last byte
// and so also tells that the access stays in its first byte's page. The
// compiled blocks (vm/jit/lower.cpp) emit the same steps from these
// constants.
constexpr unsigned tlb_fold_shift = 32;
constexpr uint32_t tlb_hash_factor = 0x9E3779B1u;
constexpr unsigned tlb_index_shift = 32 - tlb_bits;
constexpr unsigned tlb_index(uint64_t page) {
    return static_cast<uint32_t>((page + (page >> tlb_fold_shift)) * tlb_hash_factor) >>
           tlb_index_shift;
}
// The next page's fold is one or two on (two where the low half carries
// into the high), and neither step keeps the top bits of the product.
static_assert(((tlb_hash_factor >> tlb_index_shift) + 1) % tlb_size > 1 &&
              ((2 * tlb_hash_factor >> tlb_index_shift) + 1) % tlb_size > 1);
// The last page a 64-bit address has wraps to page 0.
static_assert(tlb_index((~0ull) >> page_shift) != tlb_index(0));

// The tag that lets an access of this kind through a slot.
inline uint64_t* tlb_tags(Tlb& t, Access acc) {
    return t.tag[static_cast<unsigned>(acc)];
}
inline const uint64_t* tlb_tags(const Tlb& t, Access acc) {
    return t.tag[static_cast<unsigned>(acc)];
}

// Natively the fast path is inlined into every caller, the specialised
// forms of any address among them: a call there costs more than the
// access. vm.wasm runs its hot code compiled and keeps its size down.
#if defined(__wasm__)
#define QVM_ACCESS inline
#else
#define QVM_ACCESS __attribute__((always_inline)) inline
#endif

// The fast path of an access: lin's slot i lets an access of this kind to
// the page of its last byte through, which (see tlb_index) is lin's own
// page. Otherwise the walk, a device or two pages are the caller's slow
// path, laid out off the line of the hit.
QVM_ACCESS bool tlb_hit(const Tlb& t, uint64_t lin, unsigned n, Access acc, unsigned& i) {
    i = tlb_index(lin >> page_shift);
    return __builtin_expect(tlb_tags(t, acc)[i] == tlb_page_of(lin + n - 1), 1);
}
// The host address of lin, which hit in slot i.
QVM_ACCESS uint8_t* tlb_host(const Tlb& t, unsigned i, uint64_t lin) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(lin + t.addend[i]));
}
QVM_ACCESS bool tlb_load(const Tlb& t, uint64_t lin, unsigned n, Access acc, uint64_t& v) {
    unsigned i;
    if (!tlb_hit(t, lin, n, acc, i)) return false;
    v = load_le(tlb_host(t, i, lin), n);
    return true;
}
QVM_ACCESS bool tlb_store(const Tlb& t, uint64_t lin, unsigned n, uint64_t v) {
    unsigned i;
    if (!tlb_hit(t, lin, n, Access::Write, i)) return false;
    store_le(tlb_host(t, i, lin), n, v);
    return true;
}

// The physical address of lin when the TLB holds its page for this access.
inline bool tlb_paddr(const Tlb& t, uint64_t lin, Access acc, uint64_t& pa) {
    const unsigned i = tlb_index(lin >> page_shift);
    if (tlb_tags(t, acc)[i] != tlb_page_of(lin)) return false;
    pa = t.paddr[i] | (lin & page_offset_mask);
    return true;
}

// Makes slot i hold nothing.
inline void tlb_clear(Tlb& t, unsigned i) {
    for (auto& kind : t.tag) kind[i] = tlb_invalid;
}

inline void tlb_flush(Tlb& t) {
    ++t.epoch;
    for (auto& kind : t.tag)
        for (uint64_t& tag : kind) tag = tlb_invalid;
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
    for (unsigned i = 0; i < tlb_size; ++i)
        for (const auto& kind : t.tag)
            if ((kind[i] >> 30) == gib) {
                tlb_clear(t, i);
                break;
            }
    for (LargeEntry& l : t.large)
        if ((l.tag >> 9) == gib) l.tag = tlb_invalid;
}

// A physical page now holds decoded code: stores into it leave the fast path.
inline void tlb_drop_writes_to(Tlb& t, uint64_t paddr_page) {
    uint64_t* write = tlb_tags(t, Access::Write);
    for (unsigned i = 0; i < tlb_size; ++i)
        if (write[i] != tlb_invalid && t.paddr[i] == paddr_page) write[i] = tlb_invalid;
}

} // namespace qvm
