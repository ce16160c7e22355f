// The hottest forms again, specialised when decoded: by operand size,
// register or memory operand and operation, so they run without the
// generic forms' switches. Each does exactly what its generic form in the
// family's file does; the decoder picks one or the other (fast_form).
//
// A form returns whether the chain goes on: false once it raised a fault or
// a store of it hit decoded code. Forms that only touch registers return
// true, so their handlers check nothing. Only the branch forms read or set
// RIP (from the instruction's own next RIP); the others leave it stale.
#include "vm/cpu/exec_fast.h"
#include "vm/cpu/dispatch.h"
#include "vm/cpu/exec.h"
#include "vm/cpu/operands.h"
#include "vm/cpu/semantics.h"

namespace qvm {

namespace {

#define QVM_FORM __attribute__((always_inline)) inline bool

// A form as a handler. A form that stops the chain leaves RIP past its
// instruction, as a generic executor would have found it, unless it is a
// branch, which has set RIP itself (a fault's RIP is the run loop's to set).
// A branch ends its block, so the marker after it is always end_keep_rip
// (end_chain_after): it goes there by a direct jump, not the marker's
// indirect one.
using Form = bool (*)(Core&, const Instr&);
template <Form F, bool BRANCH = false>
const Instr* chain(Core& c, const Instr* in) {
    if (__builtin_expect(!F(c, *in), 0)) {
        if (!BRANCH) c.s.rip = in->next;
        return in;
    }
    if constexpr (BRANCH) {
        QVM_MUSTTAIL return end_keep_rip(c, in + 1);
    } else {
        QVM_NEXT(c, in);
    }
}

template <unsigned S>
constexpr uint64_t M = size_mask(S);

constexpr unsigned size_index(unsigned s) {
    return s == 1 ? 0 : s == 2 ? 1 : s == 4 ? 2 : 3;
}

template <unsigned S>
inline uint64_t rget(const Core& c, unsigned r) {
    if constexpr (S == 1)
        return get_reg(c, r, 1);
    else
        return c.s.gpr[r] & M<S>;
}

template <unsigned S>
inline void rset(Core& c, unsigned r, uint64_t v) {
    if constexpr (S == 8)
        c.s.gpr[r] = v;
    else if constexpr (S == 4)
        c.s.gpr[r] = v & 0xffffffffull;
    else
        set_reg(c, r, S, v);
}

// The semantics' back end that does it now, on the core's values.
struct Now : sem::Values {
    Core& c;
    V reg(unsigned r) const { return c.s.gpr[r]; }
    V seg_base(unsigned s) const { return c.seg_base[s]; }
    V stack_mask(bool outside) const { return outside ? ~c.stack_mask : c.stack_mask; }
    V carry_in() const { return carry(c); }
    void keep_carry() const {
        c.s.rflags = (c.s.rflags & ~rflags::cf) | lazy_carry(c.lf, c.s.rflags);
    }
    void record(LazyOp op, unsigned s, V a, V b, V r, V cin, bool operands) const {
        LazyFlags& f = c.lf;
        if (operands) {
            f.a = a;
            f.b = b;
            f.cin = static_cast<uint8_t>(cin);
        }
        f.res = r;
        f.op = op;
        f.bits = static_cast<uint8_t>(s * 8);
    }
};

// Address modes of the memory operand: 1 any, 2 a base register plus a
// displacement in 64-bit mode through a segment whose base is 0 (the usual
// stack and structure access), where the linear address is just their sum,
// 3 the same with an index; 4 any 32-bit address outside 64-bit mode, where
// offset and linear address both wrap at 4 GiB, so the segment's base adds
// into the same 32-bit sum; 5 an index and a displacement without a base in
// 64-bit mode (the array at a fixed address of code linked below 2 GiB).
template <unsigned AM>
inline uint64_t addr(Core& c, const Instr& in) {
    if constexpr (AM == 1) {
        return operand_linear(c, in);
    } else {
        Now now{{}, c};
        const bool base = AM == 4 ? in.base != no_reg : AM != 5;
        const bool index = AM == 4 ? in.index != no_reg : AM != 2;
        return sem::linear(now, in, AM != 4, base, index, false);
    }
}

// The forms of address mode 4. vm.wasm runs hot 32-bit code compiled and
// keeps its size down with the generic address there.
#if defined(__wasm__)
constexpr unsigned am32 = 1, amidx = 1;
constexpr bool fast32 = false;
#else
constexpr unsigned am32 = 4, amidx = 5;
constexpr bool fast32 = true; // the 32-bit branch, stack and one-byte inc/dec forms
#endif

// The address mode of a memory operand decoded for mode m (the index of
// its forms in the tables below).
unsigned address_mode(const Instr& in, Mode m) {
    if (m != Mode::Long64) return in.asize == 4 ? 4 : 1;
    if (in.asize != 8 || in.seg >= FS || (in.flags & ifl::riprel)) return 1;
    if (in.base == no_reg) return in.index == no_reg ? 1 : 5;
    return in.index == no_reg ? 2 : 3;
}

template <unsigned OP, unsigned S>
inline uint64_t alu_op(Core& c, uint64_t a, uint64_t b) {
    Now now{{}, c};
    return sem::alu(now, OP, S, a & M<S>, b & M<S>);
}

// E op= G, E a register.
template <unsigned OP, unsigned S>
QVM_FORM alu_rr(Core& c, const Instr& in) {
    const uint64_t r = alu_op<OP, S>(c, rget<S>(c, in.rm), rget<S>(c, in.reg));
    if constexpr (OP != CMP) rset<S>(c, in.rm, r);
    return true;
}

// E op= value, E in memory. The read is checked as a write, so once it
// succeeds the write does too.
template <unsigned OP, unsigned S, unsigned AM>
QVM_FORM alu_mem(Core& c, const Instr& in, uint64_t b) {
    const uint64_t lin = addr<AM>(c, in);
    uint64_t a;
    if constexpr (OP == CMP) {
        if (!read_lin(c, lin, S, a)) return false;
        alu_op<OP, S>(c, a, b);
        return true;
    } else {
        if (!read_lin_for_write(c, lin, S, a)) return false;
        write_lin(c, lin, S, alu_op<OP, S>(c, a, b));
        return c.events == 0;
    }
}

template <unsigned OP, unsigned S, unsigned AM>
QVM_FORM alu_mr(Core& c, const Instr& in) {
    return alu_mem<OP, S, AM>(c, in, rget<S>(c, in.reg));
}

// G op= E.
template <unsigned OP, unsigned S, unsigned AM>
QVM_FORM alu_g(Core& c, const Instr& in) {
    uint64_t b;
    if constexpr (AM != 0) {
        if (!read_lin(c, addr<AM>(c, in), S, b)) return false;
    } else {
        b = rget<S>(c, in.rm);
    }
    const uint64_t r = alu_op<OP, S>(c, rget<S>(c, in.reg), b);
    if constexpr (OP != CMP) rset<S>(c, in.reg, r);
    return true;
}

// E op= imm.
template <unsigned OP, unsigned S, unsigned AM>
QVM_FORM alu_i(Core& c, const Instr& in) {
    if constexpr (AM != 0) {
        return alu_mem<OP, S, AM>(c, in, in.imm);
    } else {
        const uint64_t r = alu_op<OP, S>(c, rget<S>(c, in.rm), in.imm);
        if constexpr (OP != CMP) rset<S>(c, in.rm, r);
        return true;
    }
}

// The accumulator op= imm.
template <unsigned OP, unsigned S>
QVM_FORM alu_a(Core& c, const Instr& in) {
    const uint64_t r = alu_op<OP, S>(c, rget<S>(c, RAX), in.imm);
    if constexpr (OP != CMP) rset<S>(c, RAX, r);
    return true;
}

template <unsigned S, unsigned AM>
QVM_FORM test_g(Core& c, const Instr& in) {
    uint64_t a;
    if constexpr (AM != 0) {
        if (!read_lin(c, addr<AM>(c, in), S, a)) return false;
    } else {
        a = rget<S>(c, in.rm);
    }
    alu_op<AND, S>(c, a, rget<S>(c, in.reg));
    return true;
}

template <unsigned S, unsigned AM>
QVM_FORM test_i(Core& c, const Instr& in) {
    uint64_t a;
    if constexpr (AM != 0) {
        if (!read_lin(c, addr<AM>(c, in), S, a)) return false;
    } else {
        a = rget<S>(c, in.rm);
    }
    alu_op<AND, S>(c, a, in.imm);
    return true;
}

template <unsigned S, unsigned AM>
QVM_FORM mov_g_to_e(Core& c, const Instr& in) {
    if constexpr (AM != 0) {
        write_lin(c, addr<AM>(c, in), S, rget<S>(c, in.reg));
        return c.events == 0;
    } else {
        rset<S>(c, in.rm, rget<S>(c, in.reg));
        return true;
    }
}

template <unsigned S, unsigned AM>
QVM_FORM mov_e_to_g(Core& c, const Instr& in) {
    if constexpr (AM != 0) {
        uint64_t v;
        if (!read_lin(c, addr<AM>(c, in), S, v)) return false;
        rset<S>(c, in.reg, v);
    } else {
        rset<S>(c, in.reg, rget<S>(c, in.rm));
    }
    return true;
}

template <unsigned S, unsigned AM>
QVM_FORM mov_i_to_e(Core& c, const Instr& in) {
    if constexpr (AM != 0) {
        write_lin(c, addr<AM>(c, in), S, in.imm & M<S>);
        return c.events == 0;
    } else {
        rset<S>(c, in.rm, in.imm);
        return true;
    }
}

// movzx, movsx, movsxd: FROM-byte source into an S-byte register.
template <unsigned FROM, unsigned S, unsigned AM, bool SIGNED>
QVM_FORM mov_extend(Core& c, const Instr& in) {
    uint64_t v;
    if constexpr (AM != 0) {
        if (!read_lin(c, addr<AM>(c, in), FROM, v)) return false;
    } else {
        v = rget<FROM>(c, in.rm);
    }
    Now now{{}, c};
    rset<S>(c, in.reg, sem::extend(now, FROM, SIGNED, v) & M<S>);
    return true;
}

// Near jcc in 64-bit mode (64-bit operand size: no truncation of RIP).
template <unsigned CC>
QVM_FORM jcc64(Core& c, const Instr& in) {
    if (!lazy_condition(CC, c.s.rflags, c.lf)) {
        c.s.rip = in.next;
        return true;
    }
    const uint64_t t = sem::near_target(in, true);
    if (!canonical(t)) return fault(c, vec::gp, 0);
    c.s.rip = t;
    return true;
}

// jmp rel in 64-bit mode.
QVM_FORM jmp64(Core& c, const Instr& in) {
    const uint64_t t = sem::near_target(in, true);
    if (!canonical(t)) return fault(c, vec::gp, 0);
    c.s.rip = t;
    return true;
}

// The same outside 64-bit mode at a 32-bit operand size.
template <unsigned CC>
QVM_FORM jcc32(Core& c, const Instr& in) {
    c.s.rip = lazy_condition(CC, c.s.rflags, c.lf) ? sem::near_target(in, false) : in.next;
    return true;
}

QVM_FORM jmp32(Core& c, const Instr& in) {
    c.s.rip = sem::near_target(in, false);
    return true;
}

// A condition chosen at run time (in.ext), read lazily; out of line, as
// lazy_condition is large when the condition is not a constant.
__attribute__((noinline)) bool condition_of(const Core& c, unsigned cc) {
    return lazy_condition(cc, c.s.rflags, c.lf);
}

// cmovcc and setcc.
template <unsigned S, unsigned AM>
QVM_FORM cmov_g(Core& c, const Instr& in) {
    uint64_t v;
    if constexpr (AM != 0) {
        if (!read_lin(c, addr<AM>(c, in), S, v)) return false;
    } else {
        v = rget<S>(c, in.rm);
    }
    // A 32-bit destination is written (its upper half cleared) either way.
    rset<S>(c, in.reg, condition_of(c, in.ext) ? v : rget<S>(c, in.reg));
    return true;
}

template <unsigned AM>
QVM_FORM setcc_e(Core& c, const Instr& in) {
    const uint64_t v = condition_of(c, in.ext) ? 1 : 0;
    if constexpr (AM != 0) {
        write_lin(c, addr<AM>(c, in), 1, v);
        return c.events == 0;
    } else {
        rset<1>(c, in.rm, v);
        return true;
    }
}

// mov r, imm at 32 and 64 bits (the register is in the opcode).
template <unsigned S>
QVM_FORM mov_r_imm(Core& c, const Instr& in) {
    rset<S>(c, in.reg, in.imm);
    return true;
}

// shl/shr/sar by a non-zero immediate count, or by one (the D0/D1 forms).
template <unsigned OP, unsigned S, unsigned AM, bool ONE = false>
QVM_FORM shift_imm(Core& c, const Instr& in) {
    const unsigned count = ONE ? 1u : sem::shift_count(S, in.imm);
    uint64_t v, lin = 0;
    if constexpr (AM != 0) {
        lin = addr<AM>(c, in);
        if (!read_lin_for_write(c, lin, S, v)) return false;
    } else {
        v = rget<S>(c, in.rm);
    }
    Now now{{}, c};
    const uint64_t r = sem::shift(now, OP, S, v, count);
    if constexpr (AM != 0) {
        write_lin(c, lin, S, r);
        return c.events == 0;
    } else {
        rset<S>(c, in.rm, r);
        return true;
    }
}

// inc/dec of a register (the ModRM one, or for the one-byte forms outside
// 64-bit mode the one in the opcode).
template <bool DEC, unsigned S, bool OPREG = false>
QVM_FORM incdec_r(Core& c, const Instr& in) {
    const unsigned reg = OPREG ? in.reg : in.rm;
    Now now{{}, c};
    rset<S>(c, reg, sem::inc_dec(now, DEC, S, rget<S>(c, reg)));
    return true;
}

// imul G, E and imul G, E, imm at 32 and 64 bits.
template <unsigned S, unsigned AM, bool IMM>
QVM_FORM imul_g(Core& c, const Instr& in) {
    uint64_t b;
    if constexpr (AM != 0) {
        if (!read_lin(c, addr<AM>(c, in), S, b)) return false;
    } else {
        b = rget<S>(c, in.rm);
    }
    const uint64_t a = IMM ? in.imm : rget<S>(c, in.reg);
    Now now{{}, c};
    rset<S>(c, in.reg, sem::imul(now, S, a, b));
    return true;
}

// The stack operations at the mode's own operand size: 64-bit in 64-bit
// mode, 32-bit outside it.
template <bool M64>
constexpr unsigned stack_bytes = M64 ? 8 : 4;

template <bool M64>
QVM_FORM push_n(Core& c, const Instr& in) {
    constexpr unsigned n = stack_bytes<M64>;
    Now now{{}, c};
    const auto slot = sem::stack_slot(now, -int64_t{n}, M64);
    if (!write_lin(c, slot.lin, n, rget<n>(c, in.reg))) return false;
    c.s.gpr[RSP] = slot.rsp;
    return c.events == 0;
}

template <bool M64>
QVM_FORM pop_n(Core& c, const Instr& in) {
    constexpr unsigned n = stack_bytes<M64>;
    Now now{{}, c};
    uint64_t v;
    if (!read_lin(c, sem::stack_slot(now, 0, M64).lin, n, v)) return false;
    c.s.gpr[RSP] = sem::stack_slot(now, n, M64).rsp;
    rset<n>(c, in.reg, v);
    return true;
}

template <bool M64>
QVM_FORM call_n(Core& c, const Instr& in) {
    constexpr unsigned n = stack_bytes<M64>;
    const uint64_t t = sem::near_target(in, M64);
    if (M64 && !canonical(t)) return fault(c, vec::gp, 0);
    Now now{{}, c};
    const auto slot = sem::stack_slot(now, -int64_t{n}, M64);
    if (!write_lin(c, slot.lin, n, in.next)) return false;
    c.s.gpr[RSP] = slot.rsp;
    c.s.rip = t;
    return c.events == 0;
}

template <bool M64>
QVM_FORM ret_n(Core& c, const Instr&) {
    constexpr unsigned n = stack_bytes<M64>;
    Now now{{}, c};
    uint64_t t;
    if (!read_lin(c, sem::stack_slot(now, 0, M64).lin, n, t)) return false;
    if (M64 && !canonical(t)) return fault(c, vec::gp, 0);
    c.s.gpr[RSP] = sem::stack_slot(now, n, M64).rsp;
    c.s.rip = t;
    return true;
}

// lea r64, and lea r32 from a 64-bit or 32-bit address (its low half). The
// segment plays no part, so of the address modes only the sums of 64-bit
// mode (2, 3 and 5) apply; any other address is the generic one.
template <unsigned S, unsigned AM>
QVM_FORM lea_g(Core& c, const Instr& in) {
    const uint64_t a = AM == 2 || AM == 3 || AM == 5 ? addr<AM>(c, in) : effective(c, in);
    c.s.gpr[in.reg] = S == 8 ? a : a & 0xffffffffull;
    return true;
}

#define QVM_OPS(form, ...)                                                                         \
    {                                                                                              \
        chain<form<0, __VA_ARGS__>>, chain<form<1, __VA_ARGS__>>, chain<form<2, __VA_ARGS__>>,     \
            chain<form<3, __VA_ARGS__>>, chain<form<4, __VA_ARGS__>>, chain<form<5, __VA_ARGS__>>, \
            chain<form<6, __VA_ARGS__>>, chain<form<7, __VA_ARGS__>>                               \
    }
#define QVM_SIZES(form, ...)                                                                       \
    {                                                                                              \
        QVM_OPS(form, 1 __VA_ARGS__), QVM_OPS(form, 2 __VA_ARGS__), QVM_OPS(form, 4 __VA_ARGS__),  \
            QVM_OPS(form, 8 __VA_ARGS__)                                                           \
    }

// A table by address mode (0 a register, then address_mode's).
#define QVM_BY_AM(table, form)                                                                     \
    {                                                                                              \
        table(form, , 0), table(form, , 1), table(form, , 2), table(form, , 3),                    \
            table(form, , am32), table(form, , amidx)                                              \
    }

constexpr Handler alu_rr_fns[4][8] = QVM_SIZES(alu_rr);
constexpr Handler alu_mr_fns[5][4][8] = {QVM_SIZES(alu_mr, , 1), QVM_SIZES(alu_mr, , 2),
                                         QVM_SIZES(alu_mr, , 3), QVM_SIZES(alu_mr, , am32),
                                         QVM_SIZES(alu_mr, , amidx)};
constexpr Handler alu_g_fns[6][4][8] = QVM_BY_AM(QVM_SIZES, alu_g);
constexpr Handler alu_i_fns[6][4][8] = QVM_BY_AM(QVM_SIZES, alu_i);
constexpr Handler alu_a_fns[4][8] = QVM_SIZES(alu_a);

#define QVM_BY_SIZE(form, ...)                                                                     \
    {                                                                                              \
        chain<form<1 __VA_ARGS__>>, chain<form<2 __VA_ARGS__>>, chain<form<4 __VA_ARGS__>>,        \
            chain<form<8 __VA_ARGS__>>                                                             \
    }

constexpr Handler test_g_fns[6][4] = QVM_BY_AM(QVM_BY_SIZE, test_g);
constexpr Handler test_i_fns[6][4] = QVM_BY_AM(QVM_BY_SIZE, test_i);
constexpr Handler mov_ge_fns[6][4] = QVM_BY_AM(QVM_BY_SIZE, mov_e_to_g);
constexpr Handler mov_eg_fns[6][4] = QVM_BY_AM(QVM_BY_SIZE, mov_g_to_e);
constexpr Handler mov_ei_fns[6][4] = QVM_BY_AM(QVM_BY_SIZE, mov_i_to_e);

template <unsigned CC>
constexpr Handler jcc_chain = chain<jcc64<CC>, true>;
constexpr Handler jcc64_fns[16] = {jcc_chain<0>,  jcc_chain<1>,  jcc_chain<2>,  jcc_chain<3>,
                                   jcc_chain<4>,  jcc_chain<5>,  jcc_chain<6>,  jcc_chain<7>,
                                   jcc_chain<8>,  jcc_chain<9>,  jcc_chain<10>, jcc_chain<11>,
                                   jcc_chain<12>, jcc_chain<13>, jcc_chain<14>, jcc_chain<15>};
template <unsigned CC>
constexpr Handler jcc32_chain = chain<jcc32<CC>, true>;
constexpr Handler jcc32_fns[16] = {
    jcc32_chain<0>,  jcc32_chain<1>,  jcc32_chain<2>,  jcc32_chain<3>,
    jcc32_chain<4>,  jcc32_chain<5>,  jcc32_chain<6>,  jcc32_chain<7>,
    jcc32_chain<8>,  jcc32_chain<9>,  jcc32_chain<10>, jcc32_chain<11>,
    jcc32_chain<12>, jcc32_chain<13>, jcc32_chain<14>, jcc32_chain<15>};

template <unsigned OP, unsigned AM>
constexpr Handler shift_row[4] = {chain<shift_imm<OP, 1, AM>>, chain<shift_imm<OP, 2, AM>>,
                                  chain<shift_imm<OP, 4, AM>>, chain<shift_imm<OP, 8, AM>>};

template <unsigned OP>
constexpr Handler shift1_fns[4] = {
    chain<shift_imm<OP, 1, 0, true>>, chain<shift_imm<OP, 2, 0, true>>,
    chain<shift_imm<OP, 4, 0, true>>, chain<shift_imm<OP, 8, 0, true>>};

template <unsigned OP>
constexpr const Handler* shift_fns[6] = {shift_row<OP, 0>,    shift_row<OP, 1>,
                                         shift_row<OP, 2>,    shift_row<OP, 3>,
                                         shift_row<OP, am32>, shift_row<OP, amidx>};

template <unsigned FROM, unsigned S, bool SIGNED>
constexpr Handler extend_fns[6] = {
    chain<mov_extend<FROM, S, 0, SIGNED>>,    chain<mov_extend<FROM, S, 1, SIGNED>>,
    chain<mov_extend<FROM, S, 2, SIGNED>>,    chain<mov_extend<FROM, S, 3, SIGNED>>,
    chain<mov_extend<FROM, S, am32, SIGNED>>, chain<mov_extend<FROM, S, amidx, SIGNED>>};

template <bool SIGNED>
Handler extend_fn(unsigned from, unsigned size, unsigned am) {
    if (size == 2) return nullptr;
    if (from == 1) return size == 4 ? extend_fns<1, 4, SIGNED>[am] : extend_fns<1, 8, SIGNED>[am];
    return size == 4 ? extend_fns<2, 4, SIGNED>[am] : extend_fns<2, 8, SIGNED>[am];
}

template <bool DEC>
constexpr Handler incdec_fns[4] = {chain<incdec_r<DEC, 1>>, chain<incdec_r<DEC, 2>>,
                                   chain<incdec_r<DEC, 4>>, chain<incdec_r<DEC, 8>>};
template <bool DEC>
constexpr Handler incdec_opreg_fns[2] = {chain<incdec_r<DEC, 2, true>>,
                                         chain<incdec_r<DEC, 4, true>>};

template <unsigned S, bool IMM>
constexpr Handler imul_row[6] = {chain<imul_g<S, 0, IMM>>,    chain<imul_g<S, 1, IMM>>,
                                 chain<imul_g<S, 2, IMM>>,    chain<imul_g<S, 3, IMM>>,
                                 chain<imul_g<S, am32, IMM>>, chain<imul_g<S, amidx, IMM>>};

template <unsigned S>
constexpr Handler cmov_row[6] = {chain<cmov_g<S, 0>>,    chain<cmov_g<S, 1>>,
                                 chain<cmov_g<S, 2>>,    chain<cmov_g<S, 3>>,
                                 chain<cmov_g<S, am32>>, chain<cmov_g<S, amidx>>};
constexpr Handler setcc_fns[6] = {chain<setcc_e<0>>, chain<setcc_e<1>>,    chain<setcc_e<2>>,
                                  chain<setcc_e<3>>, chain<setcc_e<am32>>, chain<setcc_e<amidx>>};
template <unsigned S>
constexpr Handler lea_fns[6] = {nullptr,
                                chain<lea_g<S, 1>>,
                                chain<lea_g<S, 2>>,
                                chain<lea_g<S, 3>>,
                                chain<lea_g<S, 1>>,
                                chain<lea_g<S, amidx>>};

// The specialised handler for an instruction decoded in mode m, or nullptr
// for none.
Handler fast_handler(const Instr& in, Mode m) {
    const ExecFn f = in.fn;
    const bool mem = in.flags & ifl::mem;
    const unsigned am = !mem ? 0 : address_mode(in, m);
    const bool wide32 = fast32 && in.opsize == 4 && m != Mode::Long64;
    const unsigned s = size_index(in.opsize);
    // Locked forms stay generic (they are the same; this keeps them rare).
    if (in.flags & ifl::lock) return nullptr;
    // An instruction that ends its block leaves RIP right itself: of the
    // specialised forms only the branches do.
    if (in.flags & ifl::ends_block) {
        if (in.opsize == 8) {
            if (f == jcc) return jcc64_fns[in.ext];
            if (f == call_rel) return chain<call_n<true>, true>;
            if (f == ret) return chain<ret_n<true>, true>;
            if (f == jmp_rel) return chain<jmp64, true>;
        } else if (wide32) {
            if (f == jcc) return jcc32_fns[in.ext];
            if (f == call_rel) return chain<call_n<false>, true>;
            if (f == ret) return chain<ret_n<false>, true>;
            if (f == jmp_rel) return chain<jmp32, true>;
        }
        return nullptr;
    }
    if (f == alu_eg) return mem ? alu_mr_fns[am - 1][s][in.ext] : alu_rr_fns[s][in.ext];
    if (f == alu_ge) return alu_g_fns[am][s][in.ext];
    if (f == alu_ei) return alu_i_fns[am][s][in.ext];
    if (f == alu_ai) return alu_a_fns[s][in.ext];
    if (f == test_eg) return test_g_fns[am][s];
    if (f == test_ei) return test_i_fns[am][s];
    if (f == mov_ge) return mov_ge_fns[am][s];
    if (f == mov_eg) return mov_eg_fns[am][s];
    if (f == mov_ei) return mov_ei_fns[am][s];
    if ((f == shift_ei || f == shift_e1) &&
        sem::shift_has_form(in.ext, f == shift_e1 ? 1 : sem::shift_count(in.opsize, in.imm))) {
        const unsigned k = sem::shift_kind(in.ext);
        if (f == shift_ei)
            return k == SHL   ? shift_fns<SHL>[am][s]
                   : k == SHR ? shift_fns<SHR>[am][s]
                              : shift_fns<SAR>[am][s];
        if (!mem)
            return k == SHL   ? shift1_fns<SHL>[s]
                   : k == SHR ? shift1_fns<SHR>[s]
                              : shift1_fns<SAR>[s];
    }
    if ((f == inc_e || f == dec_e) && !mem)
        return f == dec_e ? incdec_fns<true>[s] : incdec_fns<false>[s];
    if (fast32 && (f == inc_r || f == dec_r) && (in.opsize == 2 || in.opsize == 4)) {
        const unsigned k = in.opsize == 4;
        return f == dec_r ? incdec_opreg_fns<true>[k] : incdec_opreg_fns<false>[k];
    }
    if (f == movzx || f == movsx) {
        const unsigned from = sem::extend_from(in.opcode, false);
        return f == movzx ? extend_fn<false>(from, in.opsize, am)
                          : extend_fn<true>(from, in.opsize, am);
    }
    if ((f == imul_ge || f == imul_gei) && (in.opsize == 4 || in.opsize == 8)) {
        if (in.opsize == 8) return f == imul_gei ? imul_row<8, true>[am] : imul_row<8, false>[am];
        return f == imul_gei ? imul_row<4, true>[am] : imul_row<4, false>[am];
    }
    if (f == cmovcc && in.opsize == 4) return cmov_row<4>[am];
    if (f == cmovcc && in.opsize == 8) return cmov_row<8>[am];
    if (f == setcc) return setcc_fns[am];
    if (f == mov_ri && in.opsize == 4) return chain<mov_r_imm<4>>;
    if (f == mov_ri && in.opsize == 8) return chain<mov_r_imm<8>>;
    if (f == lea && in.asize >= 4 && in.opsize == 4) return lea_fns<4>[am];
    if (wide32 && f == push_r) return chain<push_n<false>>;
    if (wide32 && f == pop_r) return chain<pop_n<false>>;
    if (in.opsize == 8) {
        if (f == push_r) return chain<push_n<true>>;
        if (f == pop_r) return chain<pop_n<true>>;
        if (f == lea && in.asize == 8) return lea_fns<8>[am];
        if (f == movsxd) return extend_fns<4, 8, true>[am];
    }
    return nullptr;
}

} // namespace

Handler handler_for(const Instr& in, Mode m, bool specialise) {
    if (specialise)
        if (const Handler h = fast_handler(in, m)) return h;
    return run_generic;
}

} // namespace qvm
