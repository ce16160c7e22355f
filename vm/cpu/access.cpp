#include "vm/cpu/access.h"

namespace qvm {

namespace {

// A device's address (outside RAM): the access may go ahead only at the
// exact clock; otherwise the instruction stops, unchanged, to run again.
bool device_at(Core& c, uint64_t pa, bool& go) {
    go = false;
    if (!c.mmio || ram_holds(c.mem, pa, 1) || !c.mmio->claims(pa)) return false;
    if (c.icount != c.exact_icount) {
        fault(c, 0);
        c.retry_exact = true;
        return true;
    }
    if (c.irq) c.irq->advance(clock(c));
    go = true;
    return true;
}

// The bytes of an access of n at lin that lie in lin's page.
unsigned in_first_page(uint64_t lin, unsigned n) {
    const uint64_t left = page_bytes - (lin & page_offset_mask);
    return left < n ? static_cast<unsigned>(left) : n;
}

} // namespace

bool raise_translation(Core& c, uint64_t lin, const Translation& t) {
    if (t.fault != MemFault::Page) return fault(c, vec::gp, 0);
    c.s.cr2 = lin;
    return fault(c, vec::pf, t.error_code);
}

bool read_slow(Core& c, uint64_t lin, unsigned n, Access acc) {
    const unsigned first = in_first_page(lin, n);
    uint64_t pa0, pa1 = 0;
    if (!translate(c, lin, acc, pa0)) return false;
    if (first < n && !translate(c, (lin + first) & c.lin_mask, acc, pa1)) return false;
    bool go;
    if (device_at(c, pa0, go)) {
        if (!go) return false;
        c.slow_read = c.mmio->mmio_read(pa0, n);
        return true;
    }
    uint64_t v = phys_read(c.mem, pa0, first);
    if (first < n) v |= phys_read(c.mem, pa1, n - first) << (8 * first);
    c.slow_read = v;
    return true;
}

bool write_slow(Core& c, uint64_t lin, unsigned n, uint64_t v) {
    const unsigned first = in_first_page(lin, n);
    uint64_t pa0, pa1 = 0;
    if (!translate(c, lin, Access::Write, pa0)) return false;
    if (first < n && !translate(c, (lin + first) & c.lin_mask, Access::Write, pa1)) return false;
    bool go;
    if (device_at(c, pa0, go)) {
        if (!go) return false;
        c.mmio->mmio_write(pa0, n, v);
        interrupts_may_change(c);
        return true;
    }
    bool hit = phys_write(c.mem, pa0, first, v);
    if (first < n) hit |= phys_write(c.mem, pa1, n - first, v >> (8 * first));
    if (hit) c.leave_block = true;
    return true;
}

} // namespace qvm
