/*
 * Recomputes what the core caches from its control and segment registers, so it must run again
 * after those change.
 */
#include "vm/cpu/core.h"

namespace qvm {

void update_mode(Core& c) {
    c.mode = mode_of(c.s);
    ++c.tlb.epoch;
    const bool m64 = c.mode == Mode::Long64;
    const uint8_t cpl = (c.s.cr0 & cr0::pe) ? static_cast<uint8_t>(c.s.seg[CS].selector & 3) : 0;
    if (cpl != c.cpl) tlb_flush(c.tlb); // the TLB's permissions are per privilege level
    c.cpl = cpl;
    // In 64-bit mode the segments before FS count as base 0.
    for (unsigned i = 0; i < 6; ++i) c.seg_base[i] = (m64 && i < FS) ? 0 : c.s.seg[i].base;
    c.lin_mask = m64 ? ~0ull : 0xffffffffull;
    if (m64)
        c.stack_mask = ~0ull;
    else
        c.stack_mask = (c.s.seg[SS].attributes & seg_attr::big) ? 0xffffffffull : 0xffffull;
}

} // namespace qvm
