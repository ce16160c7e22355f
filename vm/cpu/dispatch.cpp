#include "vm/cpu/dispatch.h"

namespace qvm {

const Instr* run_generic(Core& c, const Instr* in) {
    c.s.rip = in->next;
    in->fn(c, *in);
    if (__builtin_expect(c.events != 0, 0)) return in;
    QVM_NEXT(c, in);
}

const Instr* end_keep_rip(Core&, const Instr* in) {
    return in;
}

const Instr* end_set_rip(Core& c, const Instr* in) {
    c.s.rip = in->next;
    return in;
}

} // namespace qvm
