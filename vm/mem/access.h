// The processor's data accesses by linear address: one TLB compare and a
// host load or store in the common case, the page walk and the byte-wise
// path across page boundaries and outside RAM otherwise.
#pragma once

#include <stdint.h>

#include "vm/cpu/core.h"
#include "vm/mem/paging.h"

namespace qvm {

bool read_slow(Core& c, uint64_t lin, unsigned n, uint64_t& v, Access acc);
bool write_slow(Core& c, uint64_t lin, unsigned n, uint64_t v);

inline bool read_lin(Core& c, uint64_t lin, unsigned n, uint64_t& v) {
    const uint64_t page = lin >> 12;
    const TlbEntry& e = tlb_slot(c.tlb, page);
    if (e.read_tag == page && (lin & 0xfff) <= 4096u - n) {
        v = load_le(e.host + (lin & 0xfff), n);
        return true;
    }
    return read_slow(c, lin, n, v, Access::Read);
}

// The read of a read-modify-write: checked (and faulting) as a write.
inline bool read_lin_for_write(Core& c, uint64_t lin, unsigned n, uint64_t& v) {
    const uint64_t page = lin >> 12;
    const TlbEntry& e = tlb_slot(c.tlb, page);
    if (e.write_tag == page && (lin & 0xfff) <= 4096u - n) {
        v = load_le(e.host + (lin & 0xfff), n);
        return true;
    }
    return read_slow(c, lin, n, v, Access::Write);
}

inline bool write_lin(Core& c, uint64_t lin, unsigned n, uint64_t v) {
    const uint64_t page = lin >> 12;
    const TlbEntry& e = tlb_slot(c.tlb, page);
    if (e.write_tag == page && (lin & 0xfff) <= 4096u - n) {
        store_le(e.host + (lin & 0xfff), n, v);
        return true;
    }
    return write_slow(c, lin, n, v);
}

// Segment-relative forms: the segment's base applies as the mode says.
inline uint64_t linear(const Core& c, unsigned seg, uint64_t offset) {
    return (offset + c.seg_base[seg]) & c.lin_mask;
}

inline bool read_mem(Core& c, unsigned seg, uint64_t off, unsigned n, uint64_t& v) {
    return read_lin(c, linear(c, seg, off), n, v);
}
inline bool write_mem(Core& c, unsigned seg, uint64_t off, unsigned n, uint64_t v) {
    return write_lin(c, linear(c, seg, off), n, v);
}

} // namespace qvm
