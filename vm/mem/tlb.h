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

struct Tlb {
    TlbEntry e[tlb_size];
};

inline TlbEntry& tlb_slot(Tlb& t, uint64_t page) {
    return t.e[page & (tlb_size - 1)];
}

inline void tlb_flush(Tlb& t) {
    for (TlbEntry& e : t.e) e.read_tag = e.write_tag = e.fetch_tag = tlb_invalid;
}

inline void tlb_flush_page(Tlb& t, uint64_t lin) {
    TlbEntry& e = tlb_slot(t, lin >> 12);
    if (e.read_tag == lin >> 12 || e.write_tag == lin >> 12 || e.fetch_tag == lin >> 12)
        e.read_tag = e.write_tag = e.fetch_tag = tlb_invalid;
}

// A physical page now holds decoded code: stores into it leave the fast path.
inline void tlb_drop_writes_to(Tlb& t, uint64_t paddr_page) {
    for (TlbEntry& e : t.e)
        if (e.write_tag != tlb_invalid && e.paddr == paddr_page) e.write_tag = tlb_invalid;
}

} // namespace qvm
