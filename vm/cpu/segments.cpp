/*
 * Turns selectors into loaded segment registers, in real mode by shifting the selector and in
 * protected mode through the GDT. Both loaders follow one path: read the descriptor, check type
 * and privilege, then presence, set the accessed bit in the table, and only then replace the
 * register's cached copy. A fault on the way returns false with the segment register untouched.
 * Each successful load ends by recomputing the processor mode.
 */
#include "vm/cpu/segments.h"

#include "vm/cpu/access.h"

namespace qvm {

bool read_descriptor(Core& c, uint16_t sel, uint64_t& desc, uint64_t& lin) {
    const uint32_t err = sel & 0xfffc;
    if (sel & 4) return fault(c, vec::gp, err);
    const uint64_t offset = sel & 0xfff8;
    // The limit is the offset of the table's last valid byte, so the entry's eighth byte must lie
    // within it: with limit 0x17, selector 0x10 passes (0x10 + 7 = 0x17) and 0x18 faults.
    if (offset + 7 > c.s.gdtr.limit) return fault(c, vec::gp, err);
    lin = (c.s.gdtr.base + offset) & c.lin_mask;
    const Supervisor as_system(c);
    return read_lin(c, lin, 8, desc);
}

bool mark_accessed(Core& c, uint64_t desc, uint64_t lin) {
    if (desc & desc_accessed) return true;
    const Supervisor as_system(c);
    return write_lin(c, lin, 8, desc | desc_accessed);
}

Segment segment_from_descriptor(uint16_t selector, uint64_t d) {
    Segment s{};
    s.selector = selector;
    s.base = ((d >> 16) & 0xffffff) | (((d >> 56) & 0xff) << 24);
    uint32_t limit = static_cast<uint32_t>((d & 0xffff) | (((d >> 48) & 0xf) << 16));
    // The mask drops descriptor bits 48-51, which are the top of the limit and not attributes.
    s.attributes = static_cast<uint16_t>((d >> 40) & 0xf0ff);
    // Counts 4 KiB pages, with the low 12 bits filled in: 0xfffff becomes 0xffffffff, and 0
    // becomes 0xfff.
    if (s.attributes & seg_attr::granularity) limit = (limit << 12) | 0xfff;
    s.limit = limit;
    return s;
}

bool load_segment(Core& c, unsigned seg, uint16_t sel) {
    const bool m64 = c.mode == Mode::Long64;
    if (!(c.s.cr0 & cr0::pe)) {
        // Real mode: the selector is a paragraph number.
        Segment& s = c.s.seg[seg];
        s.selector = sel;
        // Only selector and base change here; the cached limit and attributes stay as they were.
        s.base = static_cast<uint64_t>(sel) << 4;
        update_mode(c);
        return true;
    }
    const uint32_t err = sel & 0xfffc;
    const unsigned rpl = sel & 3;
    if ((sel & 0xfffc) == 0) {
        // A null SS is accepted only in 64-bit mode below CPL 3, with an RPL equal to the CPL.
        if (seg == SS && !(m64 && c.cpl != 3 && rpl == c.cpl)) return fault(c, vec::gp, 0);
        Segment& s = c.s.seg[seg];
        s = Segment{};
        s.selector = sel;
        update_mode(c);
        return true;
    }
    uint64_t d, lin;
    if (!read_descriptor(c, sel, d, lin)) return false;
    const uint16_t a = static_cast<uint16_t>((d >> 40) & 0xf0ff);
    const unsigned dpl = (a >> seg_attr::dpl_shift) & 3;
    const bool is_code = a & seg_attr::code;
    if (!(a & seg_attr::s)) return fault(c, vec::gp, err);
    if (seg == SS) {
        if (rpl != c.cpl || is_code || !(a & seg_attr::writable) || dpl != c.cpl)
            return fault(c, vec::gp, err);
        if (!(a & seg_attr::present)) return fault(c, vec::ss, err);
    } else {
        if (is_code && !(a & seg_attr::writable)) return fault(c, vec::gp, err);
        const bool conforming = is_code && (a & 4);
        // The weaker of RPL and CPL must reach the DPL: at CPL 0, a selector with RPL 3 cannot
        // load a DPL 0 data segment.
        if (!conforming && dpl < (rpl > c.cpl ? rpl : c.cpl)) return fault(c, vec::gp, err);
        if (!(a & seg_attr::present)) return fault(c, vec::np, err);
    }
    if (!mark_accessed(c, d, lin)) return false;
    c.s.seg[seg] = segment_from_descriptor(sel, d | desc_accessed);
    update_mode(c);
    return true;
}

bool far_transfer(Core& c, uint16_t sel, uint64_t offset) {
    if (!(c.s.cr0 & cr0::pe)) {
        Segment& s = c.s.seg[CS];
        s.selector = sel;
        s.base = static_cast<uint64_t>(sel) << 4;
        c.s.rip = offset & 0xffff;
        update_mode(c);
        c.leave_block = true;
        return true;
    }
    const uint32_t err = sel & 0xfffc;
    if ((sel & 0xfffc) == 0) return fault(c, vec::gp, 0);
    uint64_t d, lin;
    if (!read_descriptor(c, sel, d, lin)) return false;
    const uint16_t a = static_cast<uint16_t>((d >> 40) & 0xf0ff);
    const unsigned dpl = (a >> seg_attr::dpl_shift) & 3;
    const unsigned rpl = sel & 3;
    // Call gates and task switches are not modelled: a system descriptor
    // stops the run with the #GP of its selector (never the guest's).
    if (!(a & seg_attr::s)) return refuse(c, vec::gp, err);
    if (!(a & seg_attr::code)) return fault(c, vec::gp, err);
    const bool conforming = a & 4;
    if (conforming ? dpl > c.cpl : (rpl > c.cpl || dpl != c.cpl)) return fault(c, vec::gp, err);
    if (!(a & seg_attr::present)) return fault(c, vec::np, err);
    const bool lma = c.s.efer & efer::lma;
    if (lma && (a & seg_attr::long_mode) && (a & seg_attr::big)) return fault(c, vec::gp, err);
    const bool to64 = lma && (a & seg_attr::long_mode);
    if (to64) {
        if (!canonical(offset)) return fault(c, vec::gp, 0);
    } else {
        offset &= 0xffffffffull;
    }
    if (!mark_accessed(c, d, lin)) return false;
    // CS takes the CPL as its low two bits, whatever RPL was asked for: selector 0x08 reaching
    // conforming code from CPL 3 is stored as 0x0B.
    Segment s =
        segment_from_descriptor(static_cast<uint16_t>((sel & 0xfffc) | c.cpl), d | desc_accessed);
    c.s.seg[CS] = s;
    c.s.rip = offset;
    // Must follow the CS store, since the mode depends on the L and D bits of the new CS.
    update_mode(c);
    c.leave_block = true;
    return true;
}

} // namespace qvm
