// push/pop of registers, immediates, memory, flags and segment registers;
// enter and leave.
#include "vm/cpu/exec.h"
#include "vm/cpu/operands.h"
#include "vm/cpu/segments.h"

namespace qvm {

// The register is read before push moves RSP, so pushing RSP stores its old value.
void push_r(Core& c, const Instr& in) {
    push(c, in.opsize, get_reg(c, in.reg, in.opsize));
}

// The stack moves before the register is written, so popping into RSP leaves the popped value
// there, not the incremented pointer.
void pop_r(Core& c, const Instr& in) {
    uint64_t v;
    if (!peek(c, in.opsize, 0, v)) return;
    drop(c, in.opsize);
    set_reg(c, in.reg, in.opsize, v);
}

void push_i(Core& c, const Instr& in) {
    push(c, in.opsize, in.imm & size_mask(in.opsize));
}

void push_e(Core& c, const Instr& in) {
    uint64_t v;
    if (read_e(c, in, v)) push(c, in.opsize, v);
}

void pop_e(Core& c, const Instr& in) {
    uint64_t v;
    if (!peek(c, in.opsize, 0, v)) return;
    // The destination's address is computed with RSP already incremented.
    const uint64_t sp = c.s.gpr[RSP];
    drop(c, in.opsize);
    // A failed write puts RSP back to its value before the pop.
    if (!write_e(c, in, v)) c.s.gpr[RSP] = sp;
}

void pushf(Core& c, const Instr& in) {
    // VM and RF read as zero in the pushed image.
    push(c, in.opsize, flags_now(c) & ~(rflags::vm | rflags::rf) & size_mask(in.opsize));
}

void popf(Core& c, const Instr& in) {
    uint64_t v;
    if (!peek(c, in.opsize, 0, v)) return;
    drop(c, in.opsize);
    // The pending lazy status must be folded in first; left pending, it would later replace the
    // status bits popped here.
    materialise(c.s.rflags, c.lf);
    uint64_t writable = rflags::writable;
    if (c.cpl > 0) writable &= ~rflags::iopl; // IOPL only at CPL 0
    // Tests the IOPL in force before the pop. At CPL 3 with IOPL 0 the popped IF is ignored
    // without a fault.
    if (c.cpl > ((c.s.rflags & rflags::iopl) >> 12)) writable &= ~rflags::if_;
    writable &= size_mask(in.opsize);
    c.s.rflags = (c.s.rflags & ~writable) | (v & writable) | rflags::fixed1;
    if (writable & v & rflags::if_) interrupts_may_change(c);
}

void enter(Core& c, const Instr& in) {
    const unsigned size = in.opsize;
    const unsigned level = in.imm2 & 31;
    const uint64_t frame_bytes = in.imm & 0xffff;
    const uint64_t sp0 = c.s.gpr[RSP], bp0 = c.s.gpr[RBP];
    if (!push(c, size, get_reg(c, RBP, size))) return;
    const uint64_t frame = stack_ptr(c);
    uint64_t bp = bp0 & c.stack_mask;
    // Copies level - 1 outer frame pointers from the old frame. With level 3 and size 8 it reads
    // the slots at old RBP - 8 and - 16, and the push after the loop adds this frame's own pointer
    // as the third.
    for (unsigned i = 1; i < level; ++i) {
        bp = (bp - size) & c.stack_mask;
        uint64_t v;
        if (!read_mem(c, SS, bp, size, v) || !push(c, size, v)) {
            c.s.gpr[RSP] = sp0;
            return;
        }
    }
    if (level > 0 && !push(c, size, frame)) {
        c.s.gpr[RSP] = sp0;
        return;
    }
    const uint64_t new_sp = (stack_ptr(c) - frame_bytes) & c.stack_mask;
    // RBP is written only once the pushes have succeeded, so the failure paths above restore RSP
    // alone.
    set_reg(c, RBP, size, frame);
    set_stack_ptr(c, new_sp);
}

void leave(Core& c, const Instr& in) {
    const uint64_t sp0 = c.s.gpr[RSP];
    set_stack_ptr(c, c.s.gpr[RBP]);
    uint64_t v;
    if (!peek(c, in.opsize, 0, v)) {
        c.s.gpr[RSP] = sp0;
        return;
    }
    drop(c, in.opsize);
    set_reg(c, RBP, in.opsize, v);
}

namespace {

unsigned seg_of_opcode(const Instr& in) {
    if (in.map == 1) return in.opcode < 0xa8 ? FS : GS;
    switch (in.opcode) {
    case 0x06:
    case 0x07:
        return ES;
    case 0x0e:
        return CS;
    case 0x16:
    case 0x17:
        return SS;
    default:
        return DS;
    }
}

} // namespace

void push_seg(Core& c, const Instr& in) {
    push(c, in.opsize, c.s.seg[seg_of_opcode(in)].selector);
}

void pop_seg(Core& c, const Instr& in) {
    uint64_t v;
    if (!peek(c, in.opsize, 0, v)) return;
    // The segment is loaded before the stack moves, so a refused selector leaves RSP as it was.
    if (!load_segment(c, seg_of_opcode(in), static_cast<uint16_t>(v))) return;
    drop(c, in.opsize);
}

} // namespace qvm
