// Data movement: mov in its forms, movzx/movsx/movsxd, lea, xchg, bswap,
// the sign extensions of the accumulator, xlat, and the nops.
#include "vm/cpu/exec.h"
#include "vm/cpu/operands.h"

namespace qvm {

// Carries values between registers, memory and immediates at the width in opsize, widening or
// reordering bytes where the instruction asks for it. A memory read reports failure through its
// return value, and the register is written only after it succeeds, so a faulting load leaves its
// destination as it was. No handler here touches the flags.
void mov_eg(Core& c, const Instr& in) {
    write_e(c, in, get_reg(c, in.reg, in.opsize));
}

void mov_ge(Core& c, const Instr& in) {
    uint64_t v;
    if (read_e(c, in, v)) set_reg(c, in.reg, in.opsize, v);
}

void mov_ei(Core& c, const Instr& in) {
    write_e(c, in, in.imm & size_mask(in.opsize));
}

void mov_ri(Core& c, const Instr& in) {
    set_reg(c, in.reg, in.opsize, in.imm);
}

void mov_load_moffs(Core& c, const Instr& in) {
    uint64_t v;
    if (read_mem(c, in.seg, in.imm & addr_mask(in.asize), in.opsize, v))
        set_reg(c, RAX, in.opsize, v);
}

void mov_store_moffs(Core& c, const Instr& in) {
    write_mem(c, in.seg, in.imm & addr_mask(in.asize), in.opsize, get_reg(c, RAX, in.opsize));
}

// 0F B6/B7 and 0F BE/BF: the source is a byte (B6, BE) or a word.
void movzx(Core& c, const Instr& in) {
    uint64_t v;
    if (read_e(c, in, in.opcode & 1 ? 2 : 1, v)) set_reg(c, in.reg, in.opsize, v);
}

void movsx(Core& c, const Instr& in) {
    const unsigned from = in.opcode & 1 ? 2 : 1;
    uint64_t v;
    if (read_e(c, in, from, v)) set_reg(c, in.reg, in.opsize, static_cast<uint64_t>(sext(v, from)));
}

void movsxd(Core& c, const Instr& in) {
    // Only a 64-bit destination widens, from 4 bytes; at other sizes source and destination match
    // and this is a plain move.
    const unsigned from = in.opsize == 8 ? 4 : in.opsize;
    uint64_t v;
    if (read_e(c, in, from, v)) set_reg(c, in.reg, in.opsize, static_cast<uint64_t>(sext(v, from)));
}

void lea(Core& c, const Instr& in) {
    set_reg(c, in.reg, in.opsize, effective(c, in));
}

void xchg_eg(Core& c, const Instr& in) {
    RmwOperand o;
    uint64_t a;
    if (!rmw_read(c, in, o, a)) return;
    const uint64_t b = get_reg(c, in.reg, in.opsize);
    // The register is changed last, so a failed store leaves both operands as they were.
    if (!rmw_write(c, in, o, b)) return;
    set_reg(c, in.reg, in.opsize, a);
}

void xchg_ra(Core& c, const Instr& in) {
    const uint64_t a = get_reg(c, RAX, in.opsize);
    set_reg(c, RAX, in.opsize, get_reg(c, in.reg, in.opsize));
    set_reg(c, in.reg, in.opsize, a);
}

void bswap(Core& c, const Instr& in) {
    const uint64_t v = c.s.gpr[in.reg];
    // Other sizes take the 32-bit path, whose result zero-extends into the full register:
    // 0x11223344 becomes 0x44332211.
    if (in.opsize == 8)
        c.s.gpr[in.reg] = __builtin_bswap64(v);
    else
        c.s.gpr[in.reg] = __builtin_bswap32(static_cast<uint32_t>(v));
}

void cbw(Core& c, const Instr& in) {
    // The source is the lower half of the destination width: with opsize 2, AL = 0x80 gives AX =
    // 0xFF80.
    const unsigned half = in.opsize / 2;
    set_reg(c, RAX, in.opsize, static_cast<uint64_t>(sext(c.s.gpr[RAX], half)));
}

void cwd(Core& c, const Instr& in) {
    // RDX is filled with copies of the accumulator's top bit at this width; RAX itself stays
    // unchanged.
    const bool neg = (c.s.gpr[RAX] >> (in.opsize * 8 - 1)) & 1;
    set_reg(c, RDX, in.opsize, neg ? ~0ull : 0);
}

void xlat(Core& c, const Instr& in) {
    const uint64_t off = (c.s.gpr[RBX] + (c.s.gpr[RAX] & 0xff)) & addr_mask(in.asize);
    uint64_t v;
    if (read_mem(c, in.seg, off, 1, v)) set_reg(c, RAX, 1, v);
}

void nop(Core&, const Instr&) {}

} // namespace qvm
