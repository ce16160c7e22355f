// The processor's data accesses by linear address: one TLB compare and a
// host load or store in the common case, the page walk and the byte-wise
// path across page boundaries, outside RAM and at devices otherwise. What
// the walk reports as a fault is raised here.
#pragma once

#include <stdint.h>

#include "vm/cpu/core.h"
#include "vm/mem/paging.h"

namespace qvm {

inline PagingMode paging_mode(const Core& c) {
    return {c.s.cr3,
            c.lin_mask,
            (c.s.cr0 & cr0::pg) != 0,
            (c.s.efer & efer::lma) != 0,
            (c.s.efer & efer::nxe) != 0,
            (c.s.cr0 & cr0::wp) != 0,
            c.cpl == 3 && !c.supervisor,
            c.supervisor};
}

// Raises the fault a translation of lin reported; false, for `return`.
bool raise_translation(Core& c, uint64_t lin, const Translation& t);

// On success fills the TLB (for pages in RAM) and returns true; otherwise
// raises #PF (or #GP for a non-canonical address) and returns false.
inline bool translate(Core& c, uint64_t lin, Access acc, uint64_t& paddr) {
    const Translation t = translate(c.mem, c.tlb, paging_mode(c), lin, acc);
    paddr = t.paddr;
    return t.fault == MemFault::None || raise_translation(c, lin, t);
}

// The value read comes back in c.slow_read, not through a pointer: the
// threaded handlers that inline these must keep no local in memory (for
// wasm, clang 14 leaves the shadow stack unrestored across a tail call).
bool read_slow(Core& c, uint64_t lin, unsigned n, Access acc);
bool write_slow(Core& c, uint64_t lin, unsigned n, uint64_t v);

QVM_ACCESS bool read_lin(Core& c, uint64_t lin, unsigned n, uint64_t& v) {
    if (tlb_load(c.tlb, lin, n, Access::Read, v)) return true;
    if (!read_slow(c, lin, n, Access::Read)) return false;
    v = c.slow_read;
    return true;
}

// The read of a read-modify-write: checked (and faulting) as a write.
QVM_ACCESS bool read_lin_for_write(Core& c, uint64_t lin, unsigned n, uint64_t& v) {
    if (tlb_load(c.tlb, lin, n, Access::Write, v)) return true;
    if (!read_slow(c, lin, n, Access::Write)) return false;
    v = c.slow_read;
    return true;
}

QVM_ACCESS bool write_lin(Core& c, uint64_t lin, unsigned n, uint64_t v) {
    if (tlb_store(c.tlb, lin, n, v)) return true;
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
