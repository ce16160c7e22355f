/*
 * The path for accesses the inline TLB compare in access.h can't settle. Both pages of a
 * straddling access are translated before a byte of data moves, so a fault on the second leaves no
 * half-done store.
 */
#include "vm/mem/access.h"

namespace qvm {

bool read_slow(Core& c, uint64_t lin, unsigned n, Access acc) {
    // Bytes on the first page: 8 at offset 0xffe give 2, leaving 6 for the second.
    const unsigned first =
        static_cast<unsigned>((lin & 0xfff) + n > 4096 ? 4096 - (lin & 0xfff) : n);
    uint64_t pa0, pa1 = 0;
    if (!translate(c, lin, acc, pa0)) return false;
    if (first < n && !translate(c, (lin + first) & c.lin_mask, acc, pa1)) return false;
    uint64_t v = phys_read(c.mem, pa0, first);
    if (first < n) v |= phys_read(c.mem, pa1, n - first) << (8 * first);
    c.slow_read = v;
    return true;
}

bool write_slow(Core& c, uint64_t lin, unsigned n, uint64_t v) {
    const unsigned first =
        static_cast<unsigned>((lin & 0xfff) + n > 4096 ? 4096 - (lin & 0xfff) : n);
    uint64_t pa0, pa1 = 0;
    if (!translate(c, lin, Access::Write, pa0)) return false;
    if (first < n && !translate(c, (lin + first) & c.lin_mask, Access::Write, pa1)) return false;
    bool hit = phys_write(c.mem, pa0, first, v);
    if (first < n) hit |= phys_write(c.mem, pa1, n - first, v >> (8 * first));
    if (hit) c.leave_block = true;
    return true;
}

} // namespace qvm
