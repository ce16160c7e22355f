// Control transfers: jcc/jmp/call/ret near and far, loop/jrcxz, and the
// flag-reading setcc/cmovcc.
#include "vm/cpu/exec.h"
#include "vm/cpu/operands.h"
#include "vm/cpu/segments.h"

namespace qvm {

namespace {

// A near target: truncated to the operand size outside 64-bit mode. In
// 64-bit mode a non-canonical target is #GP(0) at the branch, before it
// changes anything; false then.
bool target_ok(Core& c, uint64_t target) {
    if (c.mode != Mode::Long64 || canonical(target)) return true;
    return fault(c, vec::gp, 0);
}

void go(Core& c, const Instr& in, uint64_t target) {
    c.s.rip = in.opsize == 8 ? target : target & size_mask(in.opsize);
}

bool cond(const Core& c, unsigned cc) {
    return lazy_condition(cc, c.s.rflags, c.lf);
}

} // namespace

void jcc(Core& c, const Instr& in) {
    if (cond(c, in.ext) && target_ok(c, c.s.rip + in.imm)) go(c, in, c.s.rip + in.imm);
}

void jmp_rel(Core& c, const Instr& in) {
    if (target_ok(c, c.s.rip + in.imm)) go(c, in, c.s.rip + in.imm);
}

void jmp_e(Core& c, const Instr& in) {
    uint64_t t;
    if (read_e(c, in, t) && target_ok(c, t)) go(c, in, t);
}

void call_rel(Core& c, const Instr& in) {
    if (target_ok(c, c.s.rip + in.imm) && push(c, in.opsize, c.s.rip)) go(c, in, c.s.rip + in.imm);
}

void call_e(Core& c, const Instr& in) {
    uint64_t t;
    if (!read_e(c, in, t) || !target_ok(c, t)) return;
    if (push(c, in.opsize, c.s.rip)) go(c, in, t);
}

void ret(Core& c, const Instr& in) {
    uint64_t t;
    if (!peek(c, in.opsize, 0, t) || !target_ok(c, t)) return;
    drop(c, in.opsize);
    go(c, in, t);
}

void ret_imm(Core& c, const Instr& in) {
    uint64_t t;
    if (!peek(c, in.opsize, 0, t) || !target_ok(c, t)) return;
    drop(c, in.opsize + (in.imm & 0xffff));
    go(c, in, t);
}

void jmp_far_ptr(Core& c, const Instr& in) {
    far_transfer(c, in.imm2, in.imm & size_mask(in.opsize));
}

void jmp_far_m(Core& c, const Instr& in) {
    const uint64_t lin = operand_linear(c, in);
    uint64_t off, sel;
    if (!read_lin(c, lin, in.opsize, off)) return;
    if (!read_lin(c, (lin + in.opsize) & c.lin_mask, 2, sel)) return;
    far_transfer(c, static_cast<uint16_t>(sel), off);
}

void retf(Core& c, const Instr& in) {
    // Far returns pop at the operand size (REX.W for 64-bit offsets).
    const unsigned size = in.opsize;
    uint64_t off, sel;
    if (!peek(c, size, 0, off) || !peek(c, size, size, sel)) return;
    const uint64_t sp = c.s.gpr[RSP];
    drop(c, 2 * size + (in.opcode == 0xca ? (in.imm & 0xffff) : 0));
    if (!far_transfer(c, static_cast<uint16_t>(sel), off)) c.s.gpr[RSP] = sp;
}

// The counter is CX, ECX or RCX as the address size says; only that part
// of RCX is written (a 32-bit one clears the upper half, as any write does).
void loop(Core& c, const Instr& in) {
    const uint64_t n = (c.s.gpr[RCX] - 1) & addr_mask(in.asize);
    set_reg(c, RCX, in.asize, n);
    bool taken = n != 0;
    if (in.opcode == 0xe1) taken = taken && cond(c, 4); // loope: ZF
    if (in.opcode == 0xe0) taken = taken && cond(c, 5); // loopne: !ZF
    if (taken) go(c, in, c.s.rip + in.imm);
}

void jrcxz(Core& c, const Instr& in) {
    if ((c.s.gpr[RCX] & addr_mask(in.asize)) == 0) go(c, in, c.s.rip + in.imm);
}

void setcc(Core& c, const Instr& in) {
    write_e(c, in, 1, cond(c, in.ext) ? 1 : 0);
}

void cmovcc(Core& c, const Instr& in) {
    uint64_t v;
    if (!read_e(c, in, v)) return;
    // The source is read either way; a 32-bit destination is written (upper
    // half cleared) even when the condition fails.
    set_reg(c, in.reg, in.opsize, cond(c, in.ext) ? v : get_reg(c, in.reg, in.opsize));
}

} // namespace qvm
