// The hottest forms again, specialised when decoded: by operand size,
// register or memory operand and operation, so they run without the
// generic forms' switches. Each does exactly what its generic form in the
// family's file does; the decoder picks one or the other (fast_form).
#include "vm/cpu/exec_fast.h"
#include "vm/cpu/exec.h"
#include "vm/cpu/operands.h"

namespace qvm {

namespace {

template <unsigned S>
constexpr uint64_t M = S == 8 ? ~0ull : (1ull << (S * 8)) - 1;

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

// Address modes of the memory operand: 1 any, 2 a base register plus a
// displacement in 64-bit mode through a segment whose base is 0 (the usual
// stack and structure access), where the linear address is just their sum,
// 3 the same with an index.
template <unsigned AM>
inline uint64_t addr(const Core& c, const Instr& in) {
    if constexpr (AM == 3)
        return c.s.gpr[in.base] + (c.s.gpr[in.index] << in.scale) +
               static_cast<uint64_t>(static_cast<int64_t>(in.disp));
    else if constexpr (AM == 2)
        return c.s.gpr[in.base] + static_cast<uint64_t>(static_cast<int64_t>(in.disp));
    else
        return operand_linear(c, in);
}

// The address mode of a memory operand: 2 and 3 (base + index * scale +
// displacement) in 64-bit mode through a zero-based segment, 1 otherwise.
unsigned address_mode(const Instr& in) {
    if (in.asize != 8 || in.seg >= FS || in.base == no_reg || (in.flags & ifl::riprel)) return 1;
    return in.index == no_reg ? 2 : 3;
}

enum : unsigned { ADD, OR, ADC, SBB, AND, SUB, XOR, CMP };

template <unsigned OP, unsigned S>
inline uint64_t alu_op(Core& c, uint64_t a, uint64_t b) {
    a &= M<S>;
    b &= M<S>;
    uint64_t r;
    uint8_t cin = 0;
    LazyOp op;
    if constexpr (OP == ADD) {
        r = (a + b) & M<S>;
        op = LazyOp::Add;
    } else if constexpr (OP == ADC) {
        cin = carry(c);
        r = (a + b + cin) & M<S>;
        op = LazyOp::Add;
    } else if constexpr (OP == SBB) {
        cin = carry(c);
        r = (a - b - cin) & M<S>;
        op = LazyOp::Sub;
    } else if constexpr (OP == SUB || OP == CMP) {
        r = (a - b) & M<S>;
        op = LazyOp::Sub;
    } else if constexpr (OP == AND) {
        r = a & b;
        op = LazyOp::Logic;
    } else if constexpr (OP == OR) {
        r = a | b;
        op = LazyOp::Logic;
    } else {
        r = a ^ b;
        op = LazyOp::Logic;
    }
    LazyFlags& f = c.lf;
    f.a = a;
    f.b = b;
    f.res = r;
    f.op = op;
    f.bits = S * 8;
    f.cin = cin;
    return r;
}

// E op= G, E a register.
template <unsigned OP, unsigned S>
void alu_rr(Core& c, const Instr& in) {
    const uint64_t r = alu_op<OP, S>(c, rget<S>(c, in.rm), rget<S>(c, in.reg));
    if constexpr (OP != CMP) rset<S>(c, in.rm, r);
}

// E op= value, E in memory. The read is checked as a write, so once it
// succeeds the write does too.
template <unsigned OP, unsigned S, unsigned AM>
inline void alu_mem(Core& c, const Instr& in, uint64_t b) {
    const uint64_t lin = addr<AM>(c, in);
    uint64_t a;
    if constexpr (OP == CMP) {
        if (read_lin(c, lin, S, a)) alu_op<OP, S>(c, a, b);
    } else {
        if (!read_lin_for_write(c, lin, S, a)) return;
        write_lin(c, lin, S, alu_op<OP, S>(c, a, b));
    }
}

template <unsigned OP, unsigned S, unsigned AM>
void alu_mr(Core& c, const Instr& in) {
    alu_mem<OP, S, AM>(c, in, rget<S>(c, in.reg));
}

// G op= E.
template <unsigned OP, unsigned S, unsigned AM>
void alu_g(Core& c, const Instr& in) {
    uint64_t b;
    if constexpr (AM != 0) {
        if (!read_lin(c, addr<AM>(c, in), S, b)) return;
    } else {
        b = rget<S>(c, in.rm);
    }
    const uint64_t r = alu_op<OP, S>(c, rget<S>(c, in.reg), b);
    if constexpr (OP != CMP) rset<S>(c, in.reg, r);
}

// E op= imm.
template <unsigned OP, unsigned S, unsigned AM>
void alu_i(Core& c, const Instr& in) {
    if constexpr (AM != 0) {
        alu_mem<OP, S, AM>(c, in, in.imm);
    } else {
        const uint64_t r = alu_op<OP, S>(c, rget<S>(c, in.rm), in.imm);
        if constexpr (OP != CMP) rset<S>(c, in.rm, r);
    }
}

// The accumulator op= imm.
template <unsigned OP, unsigned S>
void alu_a(Core& c, const Instr& in) {
    const uint64_t r = alu_op<OP, S>(c, rget<S>(c, RAX), in.imm);
    if constexpr (OP != CMP) rset<S>(c, RAX, r);
}

template <unsigned S, unsigned AM>
void test_g(Core& c, const Instr& in) {
    uint64_t a;
    if constexpr (AM != 0) {
        if (!read_lin(c, addr<AM>(c, in), S, a)) return;
    } else {
        a = rget<S>(c, in.rm);
    }
    alu_op<AND, S>(c, a, rget<S>(c, in.reg));
}

template <unsigned S, unsigned AM>
void test_i(Core& c, const Instr& in) {
    uint64_t a;
    if constexpr (AM != 0) {
        if (!read_lin(c, addr<AM>(c, in), S, a)) return;
    } else {
        a = rget<S>(c, in.rm);
    }
    alu_op<AND, S>(c, a, in.imm);
}

template <unsigned S, unsigned AM>
void mov_g_to_e(Core& c, const Instr& in) {
    if constexpr (AM != 0)
        write_lin(c, addr<AM>(c, in), S, rget<S>(c, in.reg));
    else
        rset<S>(c, in.rm, rget<S>(c, in.reg));
}

template <unsigned S, unsigned AM>
void mov_e_to_g(Core& c, const Instr& in) {
    if constexpr (AM != 0) {
        uint64_t v;
        if (read_lin(c, addr<AM>(c, in), S, v)) rset<S>(c, in.reg, v);
    } else {
        rset<S>(c, in.reg, rget<S>(c, in.rm));
    }
}

template <unsigned S, unsigned AM>
void mov_i_to_e(Core& c, const Instr& in) {
    if constexpr (AM != 0)
        write_lin(c, addr<AM>(c, in), S, in.imm & M<S>);
    else
        rset<S>(c, in.rm, in.imm);
}

// movzx/movsx: FROM-byte source into an S-byte register.
template <unsigned FROM, unsigned S, unsigned AM, bool SIGNED>
void mov_extend(Core& c, const Instr& in) {
    uint64_t v;
    if constexpr (AM != 0) {
        if (!read_lin(c, addr<AM>(c, in), FROM, v)) return;
    } else {
        v = rget<FROM>(c, in.rm);
    }
    if constexpr (SIGNED) v = static_cast<uint64_t>(sext(v, FROM));
    rset<S>(c, in.reg, v & M<S>);
}

// Near jcc in 64-bit mode (64-bit operand size: no truncation of RIP).
template <unsigned CC>
void jcc64(Core& c, const Instr& in) {
    if (!lazy_condition(CC, c.s.rflags, c.lf)) return;
    const uint64_t t = c.s.rip + in.imm;
    if (canonical(t))
        c.s.rip = t;
    else
        fault(c, vec::gp, 0);
}

// shl/shr/sar by a non-zero immediate count.
template <unsigned OP, unsigned S, unsigned AM>
void shift_imm(Core& c, const Instr& in) {
    const unsigned count = static_cast<unsigned>(in.imm) & (S == 8 ? 63u : 31u);
    uint64_t v, lin = 0;
    if constexpr (AM != 0) {
        lin = addr<AM>(c, in);
        if (!read_lin_for_write(c, lin, S, v)) return;
    } else {
        v = rget<S>(c, in.rm);
    }
    uint64_t r;
    LazyOp op;
    if constexpr (OP == 4) {
        r = count < 64 ? (v << count) & M<S> : 0;
        op = LazyOp::Shl;
    } else if constexpr (OP == 5) {
        r = count < 64 ? v >> count : 0;
        op = LazyOp::Shr;
    } else {
        const unsigned k = count < S * 8 ? count : S * 8 - 1;
        r = static_cast<uint64_t>(sext(v, S) >> k) & M<S>;
        op = LazyOp::Sar;
    }
    set_lazy(c.lf, op, S, v, count, r);
    if constexpr (AM != 0)
        write_lin(c, lin, S, r);
    else
        rset<S>(c, in.rm, r);
}

// inc/dec of a register: CF is kept, so only it is folded into RFLAGS.
template <bool DEC, unsigned S>
void incdec_r(Core& c, const Instr& in) {
    const uint64_t a = rget<S>(c, in.rm);
    const uint64_t r = (DEC ? a - 1 : a + 1) & M<S>;
    rset<S>(c, in.rm, r);
    c.s.rflags = (c.s.rflags & ~rflags::cf) | (carry(c) ? rflags::cf : 0);
    set_lazy(c.lf, DEC ? LazyOp::Dec : LazyOp::Inc, S, a, 1, r);
}

// imul G, E and imul G, E, imm at 32 and 64 bits.
template <unsigned S, unsigned AM, bool IMM>
void imul_g(Core& c, const Instr& in) {
    uint64_t b;
    if constexpr (AM != 0) {
        if (!read_lin(c, addr<AM>(c, in), S, b)) return;
    } else {
        b = rget<S>(c, in.rm);
    }
    const uint64_t a = IMM ? in.imm : rget<S>(c, in.reg);
    uint64_t low;
    bool overflow;
    if constexpr (S == 8) {
        const __int128 p = static_cast<__int128>(static_cast<int64_t>(a)) * static_cast<int64_t>(b);
        low = static_cast<uint64_t>(p);
        overflow = p != static_cast<__int128>(static_cast<int64_t>(low));
    } else {
        const int64_t p = static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b);
        low = static_cast<uint64_t>(p) & 0xffffffffull;
        overflow = p != static_cast<int32_t>(low);
    }
    rset<S>(c, in.reg, low);
    set_lazy(c.lf, LazyOp::Mul, S, 0, overflow ? 1 : 0, low);
}

// 64-bit mode stack operations (RSP unmasked, SS base 0).
void push64(Core& c, const Instr& in) {
    const uint64_t sp = c.s.gpr[RSP] - 8;
    if (write_lin(c, sp, 8, c.s.gpr[in.reg])) c.s.gpr[RSP] = sp;
}

void pop64(Core& c, const Instr& in) {
    uint64_t v;
    if (!read_lin(c, c.s.gpr[RSP], 8, v)) return;
    c.s.gpr[RSP] += 8;
    c.s.gpr[in.reg] = v;
}

void call64(Core& c, const Instr& in) {
    if (!canonical(c.s.rip + in.imm)) return (void)fault(c, vec::gp, 0);
    const uint64_t sp = c.s.gpr[RSP] - 8;
    if (!write_lin(c, sp, 8, c.s.rip)) return;
    c.s.gpr[RSP] = sp;
    c.s.rip += in.imm;
}

void ret64(Core& c, const Instr&) {
    uint64_t t;
    if (!read_lin(c, c.s.gpr[RSP], 8, t)) return;
    if (!canonical(t)) return (void)fault(c, vec::gp, 0);
    c.s.gpr[RSP] += 8;
    c.s.rip = t;
}

void lea64(Core& c, const Instr& in) {
    c.s.gpr[in.reg] = effective(c, in);
}

#define QVM_OPS(form, ...)                                                                         \
    {                                                                                              \
        form<0, __VA_ARGS__>, form<1, __VA_ARGS__>, form<2, __VA_ARGS__>, form<3, __VA_ARGS__>,    \
            form<4, __VA_ARGS__>, form<5, __VA_ARGS__>, form<6, __VA_ARGS__>, form<7, __VA_ARGS__> \
    }
#define QVM_SIZES(form, ...)                                                                       \
    {                                                                                              \
        QVM_OPS(form, 1 __VA_ARGS__), QVM_OPS(form, 2 __VA_ARGS__), QVM_OPS(form, 4 __VA_ARGS__),  \
            QVM_OPS(form, 8 __VA_ARGS__)                                                           \
    }

constexpr ExecFn alu_rr_fns[4][8] = QVM_SIZES(alu_rr);
constexpr ExecFn alu_mr_fns[3][4][8] = {QVM_SIZES(alu_mr, , 1), QVM_SIZES(alu_mr, , 2),
                                        QVM_SIZES(alu_mr, , 3)};
constexpr ExecFn alu_g_fns[4][4][8] = {QVM_SIZES(alu_g, , 0), QVM_SIZES(alu_g, , 1),
                                       QVM_SIZES(alu_g, , 2), QVM_SIZES(alu_g, , 3)};
constexpr ExecFn alu_i_fns[4][4][8] = {QVM_SIZES(alu_i, , 0), QVM_SIZES(alu_i, , 1),
                                       QVM_SIZES(alu_i, , 2), QVM_SIZES(alu_i, , 3)};
constexpr ExecFn alu_a_fns[4][8] = QVM_SIZES(alu_a);

#define QVM_BY_SIZE(form, ...)                                                                     \
    { form<1 __VA_ARGS__>, form<2 __VA_ARGS__>, form<4 __VA_ARGS__>, form<8 __VA_ARGS__> }

constexpr ExecFn test_g_fns[4][4] = {QVM_BY_SIZE(test_g, , 0), QVM_BY_SIZE(test_g, , 1),
                                     QVM_BY_SIZE(test_g, , 2), QVM_BY_SIZE(test_g, , 3)};
constexpr ExecFn test_i_fns[4][4] = {QVM_BY_SIZE(test_i, , 0), QVM_BY_SIZE(test_i, , 1),
                                     QVM_BY_SIZE(test_i, , 2), QVM_BY_SIZE(test_i, , 3)};
constexpr ExecFn mov_ge_fns[4][4] = {QVM_BY_SIZE(mov_e_to_g, , 0), QVM_BY_SIZE(mov_e_to_g, , 1),
                                     QVM_BY_SIZE(mov_e_to_g, , 2), QVM_BY_SIZE(mov_e_to_g, , 3)};
constexpr ExecFn mov_eg_fns[4][4] = {QVM_BY_SIZE(mov_g_to_e, , 0), QVM_BY_SIZE(mov_g_to_e, , 1),
                                     QVM_BY_SIZE(mov_g_to_e, , 2), QVM_BY_SIZE(mov_g_to_e, , 3)};
constexpr ExecFn mov_ei_fns[4][4] = {QVM_BY_SIZE(mov_i_to_e, , 0), QVM_BY_SIZE(mov_i_to_e, , 1),
                                     QVM_BY_SIZE(mov_i_to_e, , 2), QVM_BY_SIZE(mov_i_to_e, , 3)};
constexpr ExecFn jcc64_fns[16] = {jcc64<0>,  jcc64<1>,  jcc64<2>,  jcc64<3>, jcc64<4>,  jcc64<5>,
                                  jcc64<6>,  jcc64<7>,  jcc64<8>,  jcc64<9>, jcc64<10>, jcc64<11>,
                                  jcc64<12>, jcc64<13>, jcc64<14>, jcc64<15>};

template <unsigned OP, unsigned AM>
constexpr ExecFn shift_row[4] = {shift_imm<OP, 1, AM>, shift_imm<OP, 2, AM>, shift_imm<OP, 4, AM>,
                                 shift_imm<OP, 8, AM>};

template <unsigned OP>
constexpr const ExecFn* shift_fns[4] = {shift_row<OP, 0>, shift_row<OP, 1>, shift_row<OP, 2>,
                                        shift_row<OP, 3>};

template <unsigned FROM, unsigned S, bool SIGNED>
constexpr ExecFn extend_fns[4] = {mov_extend<FROM, S, 0, SIGNED>, mov_extend<FROM, S, 1, SIGNED>,
                                  mov_extend<FROM, S, 2, SIGNED>, mov_extend<FROM, S, 3, SIGNED>};

template <bool SIGNED>
ExecFn extend_fn(unsigned from, unsigned size, unsigned am) {
    if (size == 2) return nullptr;
    if (from == 1) return size == 4 ? extend_fns<1, 4, SIGNED>[am] : extend_fns<1, 8, SIGNED>[am];
    return size == 4 ? extend_fns<2, 4, SIGNED>[am] : extend_fns<2, 8, SIGNED>[am];
}

} // namespace

ExecFn fast_form(const Instr& in) {
    const ExecFn f = in.fn;
    const bool mem = in.flags & ifl::mem;
    const unsigned am = !mem ? 0 : address_mode(in);
    const unsigned s = size_index(in.opsize);
    // Locked forms stay generic (they are the same; this keeps them rare).
    if (in.flags & ifl::lock) return f;
    if (f == alu_eg) return mem ? alu_mr_fns[am - 1][s][in.ext] : alu_rr_fns[s][in.ext];
    if (f == alu_ge) return alu_g_fns[am][s][in.ext];
    if (f == alu_ei) return alu_i_fns[am][s][in.ext];
    if (f == alu_ai) return alu_a_fns[s][in.ext];
    if (f == test_eg) return test_g_fns[am][s];
    if (f == test_ei) return test_i_fns[am][s];
    if (f == mov_ge) return mov_ge_fns[am][s];
    if (f == mov_eg) return mov_eg_fns[am][s];
    if (f == mov_ei) return mov_ei_fns[am][s];
    if (f == jcc && in.opsize == 8) return jcc64_fns[in.ext];
    if (f == shift_ei && (in.imm & (in.opsize == 8 ? 63 : 31)) != 0) {
        if (in.ext == 4 || in.ext == 6) return shift_fns<4>[am][s];
        if (in.ext == 5) return shift_fns<5>[am][s];
        if (in.ext == 7) return shift_fns<7>[am][s];
    }
    if ((f == inc_e || f == dec_e) && !mem) {
        const bool dec = f == dec_e;
        switch (in.opsize) {
        case 1:
            return dec ? incdec_r<true, 1> : incdec_r<false, 1>;
        case 2:
            return dec ? incdec_r<true, 2> : incdec_r<false, 2>;
        case 4:
            return dec ? incdec_r<true, 4> : incdec_r<false, 4>;
        default:
            return dec ? incdec_r<true, 8> : incdec_r<false, 8>;
        }
    }
    if (f == movzx || f == movsx) {
        const unsigned from = in.opcode & 1 ? 2 : 1;
        const ExecFn e = f == movzx ? extend_fn<false>(from, in.opsize, am)
                                    : extend_fn<true>(from, in.opsize, am);
        return e ? e : f;
    }
    if ((f == imul_ge || f == imul_gei) && (in.opsize == 4 || in.opsize == 8)) {
        static constexpr ExecFn fns[2][2][4] = {
            {{imul_g<4, 0, false>, imul_g<4, 1, false>, imul_g<4, 2, false>, imul_g<4, 3, false>},
             {imul_g<4, 0, true>, imul_g<4, 1, true>, imul_g<4, 2, true>, imul_g<4, 3, true>}},
            {{imul_g<8, 0, false>, imul_g<8, 1, false>, imul_g<8, 2, false>, imul_g<8, 3, false>},
             {imul_g<8, 0, true>, imul_g<8, 1, true>, imul_g<8, 2, true>, imul_g<8, 3, true>}}};
        return fns[in.opsize == 8][f == imul_gei][am];
    }
    if (in.opsize == 8) {
        if (f == push_r) return push64;
        if (f == pop_r) return pop64;
        if (f == call_rel) return call64;
        if (f == ret) return ret64;
        if (f == lea && in.asize == 8) return lea64;
    }
    return f;
}

} // namespace qvm
