// The processor's data accesses by linear address: one TLB compare and a
// host load or store in the common case, the page walk and the byte-wise
// path across page boundaries and outside RAM otherwise.
#pragma once

#include <stdint.h>

#include "vm/cpu/core.h"
#include "vm/mem/paging.h"

namespace qvm {

// The value read comes back in c.slow_read, not through a pointer: the
// threaded handlers that inline these must keep no local in memory (for
// wasm, clang 14 leaves the shadow stack unrestored across a tail call).
bool read_slow(Core& c, uint64_t lin, unsigned n, Access acc);
bool write_slow(Core& c, uint64_t lin, unsigned n, uint64_t v);

// Natively the fast path is inlined into every caller, the specialised
// forms of any address among them: a call there costs more than the
// access. vm.wasm runs its hot code compiled and keeps its size down.
#if defined(__wasm__)
#define QVM_ACCESS inline
#else
#define QVM_ACCESS __attribute__((always_inline)) inline
#endif

QVM_ACCESS bool read_lin(Core& c, uint64_t lin, unsigned n, uint64_t& v) {
    const uint64_t page = lin >> 12;
    const TlbEntry& e = tlb_slot(c.tlb, page);
    if (e.read_tag == page && (lin & 0xfff) <= 4096u - n) {
        v = load_le(e.host + (lin & 0xfff), n);
        return true;
    }
    if (!read_slow(c, lin, n, Access::Read)) return false;
    v = c.slow_read;
    return true;
}

// The read of a read-modify-write: checked (and faulting) as a write.
QVM_ACCESS bool read_lin_for_write(Core& c, uint64_t lin, unsigned n, uint64_t& v) {
    const uint64_t page = lin >> 12;
    const TlbEntry& e = tlb_slot(c.tlb, page);
    if (e.write_tag == page && (lin & 0xfff) <= 4096u - n) {
        v = load_le(e.host + (lin & 0xfff), n);
        return true;
    }
    if (!read_slow(c, lin, n, Access::Write)) return false;
    v = c.slow_read;
    return true;
}

QVM_ACCESS bool write_lin(Core& c, uint64_t lin, unsigned n, uint64_t v) {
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
