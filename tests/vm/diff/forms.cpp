// The instruction forms, written once as assembler text: the same list is
// expanded into file-scope assembly (the bytes, in .rodata) and into the
// table that describes them, so a form's text and bytes cannot drift apart.
#include "tests/vm/diff/forms.h"

namespace qvmdiff {

namespace {

// Shapes of inputs shared by many forms.
constexpr uint16_t bit(int r) {
    // r has to be 0 to 15, because the cast drops higher bits without a sound. bit(rbx) is 1 << 3
    // = 0x08, and bit(rsi) | bit(rdi) is 0x40 | 0x80 = 0xc0.
    return static_cast<uint16_t>(1u << r);
}
// The order is the processor's own register numbering, so rbx is 3 and rsp is 4, not alphabetical.
// undefined_flags relies on the same numbering when it reads rcx as gpr[1]. The enum is unscoped
// so that a name can serve directly as a bit() argument, a divisor or an equal_to value.
enum : int { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9 };
// Asks for nothing special: every member keeps its default. It suits forms that touch registers
// only, and those that address memory through a fixed, rip-relative or stack address.
constexpr Setup kNone{};
// Memory operands: [rbx + rsi*scale + disp] with rsi a small signed index.
constexpr Setup kMem{.pointers = bit(rbx), .small = bit(rsi)};
// For forms that take their count from CL. undefined_flags reads the same byte of the input
// registers, so the count that runs and the count that picks the flag mask are one value.
constexpr Setup kShiftCl{.cl_count = true};
// No small index is needed here: the memory operands of the CL-count forms are rbx plus at most a
// fixed displacement.
constexpr Setup kMemShiftCl{.pointers = bit(rbx), .cl_count = true};
// Bit offsets in a register that address memory beyond the operand.
constexpr Setup kMemBitOffset{.pointers = bit(rbx), .small = bit(rcx) | bit(rdx)};
// String instructions read through rsi and write or compare through rdi, and a rep prefix repeats
// them rcx times, so an unlimited rcx would walk far beyond the memory the pointers refer to.
// Forms that use just one of the pointers, such as stos and lods, or that have no rep prefix share
// the setup, as the extra constraints do no harm.
constexpr Setup kString{.pointers = bit(rsi) | bit(rdi), .counts = bit(rcx)};
// These branches turn on rcx being near zero: loop decrements it and falls through when it was 1,
// while jrcxz is taken only at 0. Values drawn from the full 64-bit range would hardly ever reach
// either case.
constexpr Setup kLoop{.counts = bit(rcx)};
// leave loads rsp from rbp and then pops, and enter with nesting level 3 copies two saved frame
// pointers from below rbp, so rbp must be a usable address and not an arbitrary number.
constexpr Setup kFrame{.pointers = bit(rbp) | bit(rbx)};
// xlatb reads the byte at rbx plus AL taken as unsigned, so it can reach 0 to 255 bytes past the
// pointer. AL needs no constraint of its own because a byte cannot exceed that.
constexpr Setup kXlat{.pointers = bit(rbx)};
// ret takes its destination from the top of the stack, so the landing address has to be there
// before the form runs. ret 16 pops the same slot and then releases 16 more bytes.
constexpr Setup kRetSlot{.pad_at = PadAt::StackTop};
// There are two levels here: rbx must point to memory, and the quadword in that memory must be the
// landing address. Setting only one of them would send the jump or call to a stray address.
constexpr Setup kJumpMem{.pointers = bit(rbx), .pad_at = PadAt::AtRbx};
// The register itself is the destination, so no pointer is needed, but rax cannot hold an
// arbitrary input value in these forms.
constexpr Setup kJumpReg{.pad_at = PadAt::InRax};
// popf loads the flags from the stack top, where an arbitrary value could, for example, set TF and
// raise a trap after the next instruction. The slot therefore needs its own treatment instead of
// ordinary stack contents.
constexpr Setup kPopfSlot{.popf_slot = true};
// cmpxchg compares the accumulator with its destination, here rcx or a part of it. Two unrelated
// 64-bit values almost never match, so the destination is named to let the path that stores the
// source be reached as well as the one that reloads the accumulator.
constexpr Setup kCmpxchgReg{.equal_to = rcx};
// The same need for a match, with the destination in memory at [rbx] and the accumulator's al, ax,
// eax or rax compared with it according to the form's width.
constexpr Setup kCmpxchgMem{.pointers = bit(rbx), .equal_to = kEqualMem};
// The comparison is with a register pair: edx:eax for cmpxchg8b and rdx:rax for cmpxchg16b. The
// alignment is for cmpxchg16b, which faults unless its operand lies on a 16-byte boundary;
// cmpxchg8b does not need it but shares the setup.
constexpr Setup kCmpxchg8b{.pointers = bit(rbx), .equal_to = kEqualMemPair, .align = 16};
// bsf and tzcnt agree only on a nonzero source: rcx = 8 gives 3 from both, but for zero tzcnt
// returns the operand width while bsf delivers no defined result.
constexpr Setup kNonzeroRcx{.nonzero = bit(rcx)};
// Several instructions, some rewriting the next one: both sides run the
// bytes to their end.
constexpr Setup kCountedLoop{.counts = bit(rcx)};

// Describes a division so that inputs can be chosen with its fault conditions in mind: a zero
// divisor or a quotient too wide for its register raises a divide error. Signedness matters for
// the range: with AX = 200 and CL = 1 the quotient 200 fits an unsigned byte but not a signed one.
// The divisor is a register number from the enum above, or kDivisorMem.
constexpr Setup div(uint8_t width, bool is_signed, int8_t divisor) {
    Setup s{};
    s.div_width = width;
    s.div_signed = is_signed;
    s.divisor = divisor;
    // A divisor in memory is read through [rbx], so rbx must be a pointer. For a register divisor
    // no register holds an address.
    if (divisor == kDivisorMem) s.pointers = bit(rbx);
    return s;
}

} // namespace

// clang-format off
// X(id, "assembler text", rule, width, count source, setup, A = any mode | L = 64-bit only |
//   P = 32-bit only)
#define ALU(X, id, op, rule) \
    X(id##_r8, op " al, cl", rule, 8, None, kNone, A) \
    X(id##_r8h, op " ah, dh", rule, 8, None, kNone, A) \
    X(id##_r8x, op " sil, r9b", rule, 8, None, kNone, L) \
    X(id##_r16, op " ax, dx", rule, 16, None, kNone, A) \
    X(id##_r32, op " eax, ecx", rule, 32, None, kNone, A) \
    X(id##_r64, op " rax, r10", rule, 64, None, kNone, L) \
    X(id##_r32x, op " r11d, r12d", rule, 32, None, kNone, L) \
    X(id##_m8r, op " byte ptr [rbx+0x10], cl", rule, 8, None, kMem, A) \
    X(id##_rm16, op " dx, word ptr [rbx+rsi*2-0x20]", rule, 16, None, kMem, A) \
    X(id##_m32r, op " dword ptr [rbx], edx", rule, 32, None, kMem, A) \
    X(id##_rm32, op " ecx, dword ptr [rbx+rsi*4+0x7f]", rule, 32, None, kMem, A) \
    X(id##_m64r, op " qword ptr [rbx+rsi*8], rdx", rule, 64, None, kMem, L) \
    X(id##_rm64, op " r9, qword ptr [rbx-0x80]", rule, 64, None, kMem, L) \
    X(id##_al_i, op " al, 0x7f", rule, 8, None, kNone, A) \
    X(id##_ax_i, op " ax, 0x8001", rule, 16, None, kNone, A) \
    X(id##_eax_i, op " eax, 0x12345678", rule, 32, None, kNone, A) \
    X(id##_rax_i, op " rax, -0x70000000", rule, 64, None, kNone, L) \
    X(id##_r32_i8, op " ecx, -3", rule, 32, None, kNone, A) \
    X(id##_r64_i8, op " r13, 0x40", rule, 64, None, kNone, L) \
    X(id##_r16_i8, op " si, -0x80", rule, 16, None, kNone, A) \
    X(id##_r8_i, op " dil, 0x80", rule, 8, None, kNone, L) \
    X(id##_m8_i, op " byte ptr [rbx+1], 0x80", rule, 8, None, kMem, A) \
    X(id##_m16_i, op " word ptr [rbx], 0x1234", rule, 16, None, kMem, A) \
    X(id##_m32_i8, op " dword ptr [rbx+rsi], -1", rule, 32, None, kMem, A) \
    X(id##_m64_i, op " qword ptr [rbx], -0x12345678", rule, 64, None, kMem, L)

// The registers are picked for their encodings. r9w needs a REX prefix, so that row is 64-bit only
// despite its 16-bit width, whereas bh can be encoded only without one. All flags are compared,
// which also checks that inc and dec leave CF alone and that not changes no flag.
#define UNARY(X, id, op, rule) \
    X(id##_r8, op " al", rule, 8, None, kNone, A) \
    X(id##_r8h, op " bh", rule, 8, None, kNone, A) \
    X(id##_r16, op " r9w", rule, 16, None, kNone, L) \
    X(id##_r32, op " ecx", rule, 32, None, kNone, A) \
    X(id##_r64, op " rdx", rule, 64, None, kNone, L) \
    X(id##_m8, op " byte ptr [rbx+3]", rule, 8, None, kMem, A) \
    X(id##_m16, op " word ptr [rbx]", rule, 16, None, kMem, A) \
    X(id##_m32, op " dword ptr [rbx+rsi*4]", rule, 32, None, kMem, A) \
    X(id##_m64, op " qword ptr [rbx]", rule, 64, None, kMem, L)

// Each op gets the by-one, by-CL and immediate encodings. Immediate counts sit at the edges: 8 and
// 9 on a byte, 16 and 17 on a word (rcl and rcr turn through one bit more than the width), and 33
// and 64, which mask to 1 and 0. The _1i_32 row is spelled in bytes because an assembler would
// pick the shorter by-one opcode; for shr, 0xc0 | (5 << 3) gives c1 e8 01. Imm rows must end in
// the count byte, since undefined_flags reads it there.
#define SHIFT(X, id, op, rule) \
    X(id##_1_8, op " al, 1", rule, 8, One, kNone, A) \
    X(id##_1_16, op " dx, 1", rule, 16, One, kNone, A) \
    X(id##_1_32, op " esi, 1", rule, 32, One, kNone, A) \
    X(id##_1_64, op " r8, 1", rule, 64, One, kNone, L) \
    X(id##_cl_8, op " bl, cl", rule, 8, Cl, kShiftCl, A) \
    X(id##_cl_8h, op " ah, cl", rule, 8, Cl, kShiftCl, A) \
    X(id##_cl_16, op " ax, cl", rule, 16, Cl, kShiftCl, A) \
    X(id##_cl_32, op " edx, cl", rule, 32, Cl, kShiftCl, A) \
    X(id##_cl_64, op " rax, cl", rule, 64, Cl, kShiftCl, L) \
    X(id##_cl_m8, op " byte ptr [rbx], cl", rule, 8, Cl, kMemShiftCl, A) \
    X(id##_cl_m16, op " word ptr [rbx+2], cl", rule, 16, Cl, kMemShiftCl, A) \
    X(id##_cl_m32, op " dword ptr [rbx], cl", rule, 32, Cl, kMemShiftCl, A) \
    X(id##_cl_m64, op " qword ptr [rbx+8], cl", rule, 64, Cl, kMemShiftCl, L) \
    X(id##_0_32, op " eax, 0", rule, 32, Imm, kNone, A) \
    X(id##_3_8, op " cl, 3", rule, 8, Imm, kNone, A) \
    X(id##_8_8, op " dl, 8", rule, 8, Imm, kNone, A) \
    X(id##_9_8, op " al, 9", rule, 8, Imm, kNone, A) \
    X(id##_15_16, op " cx, 15", rule, 16, Imm, kNone, A) \
    X(id##_16_16, op " ax, 16", rule, 16, Imm, kNone, A) \
    X(id##_17_16, op " di, 17", rule, 16, Imm, kNone, A) \
    X(id##_31_32, op " ebx, 31", rule, 32, Imm, kNone, A) \
    X(id##_33_32, op " eax, 33", rule, 32, Imm, kNone, A) \
    X(id##_1i_32, ".byte 0xc1, 0xc0 | (" op "_ext << 3), 1", rule, 32, Imm, kNone, A) \
    X(id##_63_64, op " rcx, 63", rule, 64, Imm, kNone, L) \
    X(id##_64_64, op " rax, 64", rule, 64, Imm, kNone, L) \
    X(id##_5_m32, op " dword ptr [rbx+rsi*4], 5", rule, 32, Imm, kMem, A) \
    X(id##_40_m64, op " qword ptr [rbx], 40", rule, 64, Imm, kMem, L)

// The second operand supplies the bits shifted into the first. The fixed 16-bit count of 16 equals
// the width and is still compared, while the CL row on ax can meet masked counts of 17 to 31,
// which undefined_flags reports as skipped.
#define DSHIFT(X, id, op) \
    X(id##_cl_16, op " ax, dx, cl", DoubleShift, 16, Cl, kShiftCl, A) \
    X(id##_cl_32, op " eax, edx, cl", DoubleShift, 32, Cl, kShiftCl, A) \
    X(id##_cl_64, op " rax, rdx, cl", DoubleShift, 64, Cl, kShiftCl, L) \
    X(id##_cl_m32, op " dword ptr [rbx], esi, cl", DoubleShift, 32, Cl, kMemShiftCl, A) \
    X(id##_cl_m64, op " qword ptr [rbx], r9, cl", DoubleShift, 64, Cl, kMemShiftCl, L) \
    X(id##_0_32, op " esi, edi, 0", DoubleShift, 32, Imm, kNone, A) \
    X(id##_1_32, op " esi, edi, 1", DoubleShift, 32, Imm, kNone, A) \
    X(id##_7_16, op " dx, ax, 7", DoubleShift, 16, Imm, kNone, A) \
    X(id##_16_16, op " dx, ax, 16", DoubleShift, 16, Imm, kNone, A) \
    X(id##_31_32, op " ecx, eax, 31", DoubleShift, 32, Imm, kNone, A) \
    X(id##_40_64, op " r10, r11, 40", DoubleShift, 64, Imm, kNone, L) \
    X(id##_9_m16, op " word ptr [rbx], cx, 9", DoubleShift, 16, Imm, kMem, A)

// s is the name of a setup macro, called once per row with the width and the divisor's place, so
// multiplication and division share one list. For div, the _m32 row becomes div(32, false,
// kDivisorMem). The explicit operand stays clear of rax and rdx, which these instructions use
// implicitly.
#define MULDIV1(X, id, op, rule, s) \
    X(id##_r8, op " cl", rule, 8, None, s(8, rcx), A) \
    X(id##_r16, op " cx", rule, 16, None, s(16, rcx), A) \
    X(id##_r32, op " ecx", rule, 32, None, s(32, rcx), A) \
    X(id##_r64, op " rcx", rule, 64, None, s(64, rcx), L) \
    X(id##_r64x, op " r9", rule, 64, None, s(64, r9), L) \
    X(id##_m8, op " byte ptr [rbx]", rule, 8, None, s(8, kDivisorMem), A) \
    X(id##_m16, op " word ptr [rbx]", rule, 16, None, s(16, kDivisorMem), A) \
    X(id##_m32, op " dword ptr [rbx]", rule, 32, None, s(32, kDivisorMem), A) \
    X(id##_m64, op " qword ptr [rbx]", rule, 64, None, s(64, kDivisorMem), L)

// Multiplication cannot fault on its values, so only the memory rows need anything, namely a
// pointer in rbx. The width is accepted just to match the division macros' parameters.
#define MUL_SETUP(w, r) ((r) == kDivisorMem ? kMem : kNone)
#define DIVU_SETUP(w, r) div(w, false, r)
// Signed division has an overflow that unsigned lacks: the most negative quotient negated. In the
// 8-bit form, AX = -128 with divisor -1 gives 128, which does not fit AL and faults.
#define DIVS_SETUP(w, r) div(w, true, r)

// An immediate offset, or a register offset on a register operand, wraps at the width: 17 on dx
// tests bit 1, and 35 on a dword tests bit 3. A register offset on memory does not wrap but moves
// the address: cx = -1 with word ptr [rbx] reaches bit 15 of the word at rbx-2. Only those memory
// rows need kMemBitOffset to keep the access near the pointer.
#define BT(X, id, op) \
    X(id##_r16, op " ax, cx", BitTest, 16, None, kNone, A) \
    X(id##_r32, op " eax, ecx", BitTest, 32, None, kNone, A) \
    X(id##_r64, op " rax, rcx", BitTest, 64, None, kNone, L) \
    X(id##_i16, op " dx, 17", BitTest, 16, None, kNone, A) \
    X(id##_i32, op " edx, 31", BitTest, 32, None, kNone, A) \
    X(id##_i64, op " r12, 45", BitTest, 64, None, kNone, L) \
    X(id##_m16r, op " word ptr [rbx], cx", BitTest, 16, None, kMemBitOffset, A) \
    X(id##_m32r, op " dword ptr [rbx], edx", BitTest, 32, None, kMemBitOffset, A) \
    X(id##_m64r, op " qword ptr [rbx+8], rcx", BitTest, 64, None, kMemBitOffset, L) \
    X(id##_m32i, op " dword ptr [rbx], 35", BitTest, 32, None, kMem, A) \
    X(id##_m64i, op " qword ptr [rbx], 63", BitTest, 64, None, kMem, L)

// The sixteen conditions with their encoding numbers.
#define CC(X, F) \
    F(X, o, 0) F(X, no, 1) F(X, b, 2) F(X, ae, 3) F(X, e, 4) F(X, ne, 5) F(X, be, 6) \
    F(X, a, 7) F(X, s, 8) F(X, ns, 9) F(X, p, 10) F(X, np, 11) F(X, l, 12) F(X, ge, 13) \
    F(X, le, 14) F(X, g, 15)

// Branches are written as bytes: a taken branch always lands kBranchDisp
// (0x40) past the instruction, which both assemblers then encode alike.
#define FORMS(X) \
    ALU(X, add, "add", Exact) ALU(X, orr, "or", Logic) ALU(X, adc, "adc", Exact) ALU(X, sbb, "sbb", Exact) \
    ALU(X, andd, "and", Logic) ALU(X, sub, "sub", Exact) ALU(X, xorr, "xor", Logic) ALU(X, cmp, "cmp", Exact) \
    X(test_r8, "test al, cl", Logic, 8, None, kNone, A) \
    X(test_r8h, "test ch, dh", Logic, 8, None, kNone, A) \
    X(test_r16, "test ax, dx", Logic, 16, None, kNone, A) \
    X(test_r32, "test eax, ecx", Logic, 32, None, kNone, A) \
    X(test_r64, "test r8, r9", Logic, 64, None, kNone, L) \
    X(test_al_i, "test al, 0x81", Logic, 8, None, kNone, A) \
    X(test_eax_i, "test eax, 0x80000000", Logic, 32, None, kNone, A) \
    X(test_r64_i, "test rsi, -2", Logic, 64, None, kNone, L) \
    X(test_m8_i, "test byte ptr [rbx], 0x40", Logic, 8, None, kMem, A) \
    X(test_m16_r, "test word ptr [rbx+rsi*2], dx", Logic, 16, None, kMem, A) \
    X(test_m64_r, "test qword ptr [rbx], rcx", Logic, 64, None, kMem, L) \
    UNARY(X, inc, "inc", Exact) UNARY(X, dec, "dec", Exact) UNARY(X, neg, "neg", Exact) UNARY(X, nott, "not", Exact) \
    SHIFT(X, shl, "shl", Shift) SHIFT(X, shr, "shr", Shift) SHIFT(X, sar, "sar", Shift) \
    SHIFT(X, rol, "rol", Rotate) SHIFT(X, ror, "ror", Rotate) SHIFT(X, rcl, "rcl", Rotate) SHIFT(X, rcr, "rcr", Rotate) \
    DSHIFT(X, shld, "shld") DSHIFT(X, shrd, "shrd") \
    MULDIV1(X, mul, "mul", Mul, MUL_SETUP) MULDIV1(X, imul, "imul", Mul, MUL_SETUP) \
    MULDIV1(X, div, "div", Div, DIVU_SETUP) MULDIV1(X, idiv, "idiv", Div, DIVS_SETUP) \
    X(imul2_r16, "imul ax, cx", Mul, 16, None, kNone, A) \
    X(imul2_r32, "imul eax, ecx", Mul, 32, None, kNone, A) \
    X(imul2_r64, "imul rax, r9", Mul, 64, None, kNone, L) \
    X(imul2_m32, "imul edx, dword ptr [rbx+8]", Mul, 32, None, kMem, A) \
    X(imul2_m64, "imul r14, qword ptr [rbx+rsi*8]", Mul, 64, None, kMem, L) \
    X(imul3_r32_i8, "imul eax, ecx, 0x7f", Mul, 32, None, kNone, A) \
    X(imul3_r32_i32, "imul eax, ecx, -0x12345", Mul, 32, None, kNone, A) \
    X(imul3_r16_i8, "imul ax, dx, -2", Mul, 16, None, kNone, A) \
    X(imul3_r16_i16, "imul cx, word ptr [rbx], 0x7fff", Mul, 16, None, kMem, A) \
    X(imul3_r64_i32, "imul rax, rcx, 0x10001", Mul, 64, None, kNone, L) \
    X(imul3_m64_i8, "imul r10, qword ptr [rbx], -7", Mul, 64, None, kMem, L) \
    BT(X, bt, "bt") BT(X, bts, "bts") BT(X, btr, "btr") BT(X, btc, "btc") \
    X(lock_bts_m32, "lock bts dword ptr [rbx], edx", BitTest, 32, None, kMemBitOffset, A) \
    X(lock_btr_m64i, "lock btr qword ptr [rbx], 7", BitTest, 64, None, kMem, L) \
    X(lock_btc_m16, "lock btc word ptr [rbx], cx", BitTest, 16, None, kMemBitOffset, A) \
    X(bsf_r16, "bsf ax, cx", BitScan, 16, None, kNone, A) \
    X(bsf_r32, "bsf eax, ecx", BitScan, 32, None, kNone, A) \
    X(bsf_r64, "bsf rax, rcx", BitScan, 64, None, kNone, L) \
    X(bsf_m32, "bsf edx, dword ptr [rbx]", BitScan, 32, None, kMem, A) \
    X(bsr_r16, "bsr ax, cx", BitScan, 16, None, kNone, A) \
    X(bsr_r32, "bsr eax, ecx", BitScan, 32, None, kNone, A) \
    X(bsr_r64, "bsr r11, r12", BitScan, 64, None, kNone, L) \
    X(bsr_m64, "bsr rdx, qword ptr [rbx]", BitScan, 64, None, kMem, L) \
    X(popcnt_r16, "popcnt ax, cx", Exact, 16, None, kNone, A) \
    X(popcnt_r32, "popcnt eax, ecx", Exact, 32, None, kNone, A) \
    X(popcnt_r64, "popcnt r10, r11", Exact, 64, None, kNone, L) \
    X(popcnt_m32, "popcnt edx, dword ptr [rbx]", Exact, 32, None, kMem, A) \
    X(lzcnt_r16, "lzcnt ax, cx", CountZeros, 16, None, kNone, A) \
    X(lzcnt_r32, "lzcnt eax, ecx", CountZeros, 32, None, kNone, A) \
    X(lzcnt_r64, "lzcnt rax, rcx", CountZeros, 64, None, kNone, L) \
    X(lzcnt_m64, "lzcnt r9, qword ptr [rbx]", CountZeros, 64, None, kMem, L) \
    X(rep_bsf_r32, ".byte 0xf3, 0x0f, 0xbc, 0xc1", ScanAsCount, 32, None, kNonzeroRcx, A) \
    X(rep_bsf_r64, ".byte 0xf3, 0x48, 0x0f, 0xbc, 0xc1", ScanAsCount, 64, None, kNonzeroRcx, L) \
    CC(X, CMOV32) CC(X, SET8) CC(X, JCC8) CC(X, JCC32) \
    X(cmove_r16, "cmove ax, dx", Exact, 16, None, kNone, A) \
    X(cmovne_r64, "cmovne rax, r11", Exact, 64, None, kNone, L) \
    X(cmovl_m32, "cmovl r9d, dword ptr [rbx]", Exact, 32, None, kMem, L) \
    X(cmovg_m16, "cmovg cx, word ptr [rbx+2]", Exact, 16, None, kMem, A) \
    X(setne_m8, "setne byte ptr [rbx]", Exact, 8, None, kMem, A) \
    X(setg_r8x, "setg r10b", Exact, 8, None, kNone, L) \
    X(setl_r8h, "setl ah", Exact, 8, None, kNone, A) \
    X(xchg_eax_ecx, "xchg eax, ecx", Exact, 32, None, kNone, A) \
    X(xchg_eax_eax, ".byte 0x87, 0xc0", Exact, 32, None, kNone, A) \
    X(xchg_rax_r8, "xchg rax, r8", Exact, 64, None, kNone, L) \
    X(xchg_ax_dx, "xchg ax, dx", Exact, 16, None, kNone, A) \
    X(xchg_r8, "xchg al, ch", Exact, 8, None, kNone, A) \
    X(xchg_r64, "xchg rsi, r14", Exact, 64, None, kNone, L) \
    X(xchg_m32, "xchg dword ptr [rbx], edx", Exact, 32, None, kMem, A) \
    X(xchg_m8, "xchg byte ptr [rbx+1], cl", Exact, 8, None, kMem, A) \
    X(lock_xchg_m64, "lock xchg qword ptr [rbx], r9", Exact, 64, None, kMem, L) \
    X(cmpxchg_r32, "cmpxchg ecx, edx", Exact, 32, None, kCmpxchgReg, A) \
    X(cmpxchg_r64, "cmpxchg rcx, r8", Exact, 64, None, kCmpxchgReg, L) \
    X(cmpxchg_r16, "cmpxchg cx, dx", Exact, 16, None, kCmpxchgReg, A) \
    X(cmpxchg_r8, "cmpxchg cl, dl", Exact, 8, None, kCmpxchgReg, A) \
    X(cmpxchg_m8, "cmpxchg byte ptr [rbx], cl", Exact, 8, None, kCmpxchgMem, A) \
    X(cmpxchg_m16, "cmpxchg word ptr [rbx], dx", Exact, 16, None, kCmpxchgMem, A) \
    X(lock_cmpxchg_m32, "lock cmpxchg dword ptr [rbx], edx", Exact, 32, None, kCmpxchgMem, A) \
    X(lock_cmpxchg_m64, "lock cmpxchg qword ptr [rbx], rdx", Exact, 64, None, kCmpxchgMem, L) \
    X(cmpxchg8b, "cmpxchg8b qword ptr [rbx]", Exact, 64, None, kCmpxchg8b, A) \
    X(lock_cmpxchg16b, "lock cmpxchg16b xmmword ptr [rbx]", Exact, 128, None, kCmpxchg8b, L) \
    X(xadd_r32, "xadd ecx, edx", Exact, 32, None, kNone, A) \
    X(xadd_r16, "xadd ax, dx", Exact, 16, None, kNone, A) \
    X(xadd_r8, "xadd cl, dh", Exact, 8, None, kNone, A) \
    X(xadd_m8, "xadd byte ptr [rbx], al", Exact, 8, None, kMem, A) \
    X(lock_xadd_m32, "lock xadd dword ptr [rbx+4], ecx", Exact, 32, None, kMem, A) \
    X(lock_xadd_m64, "lock xadd qword ptr [rbx], rcx", Exact, 64, None, kMem, L) \
    X(bswap_r32, "bswap eax", Exact, 32, None, kNone, A) \
    X(bswap_r32x, "bswap r9d", Exact, 32, None, kNone, L) \
    X(bswap_r64, "bswap rdx", Exact, 64, None, kNone, L) \
    X(bswap_r64x, "bswap r15", Exact, 64, None, kNone, L) \
    X(movsx_r32_r8, "movsx eax, cl", Exact, 32, None, kNone, A) \
    X(movsx_r32_r8h, "movsx eax, ah", Exact, 32, None, kNone, A) \
    X(movsx_r16_r8, "movsx ax, dl", Exact, 16, None, kNone, A) \
    X(movsx_r64_r16, "movsx rax, cx", Exact, 64, None, kNone, L) \
    X(movsx_r64_m8, "movsx r9, byte ptr [rbx]", Exact, 64, None, kMem, L) \
    X(movsx_r64_m16, "movsx rax, word ptr [rbx+rsi*2]", Exact, 64, None, kMem, L) \
    X(movzx_r32_r8, "movzx eax, cl", Exact, 32, None, kNone, A) \
    X(movzx_r32_r8h, "movzx edx, bh", Exact, 32, None, kNone, A) \
    X(movzx_r16_r8, "movzx ax, sil", Exact, 16, None, kNone, L) \
    X(movzx_r32_m16, "movzx ecx, word ptr [rbx]", Exact, 32, None, kMem, A) \
    X(movzx_r64_r16, "movzx r8, dx", Exact, 64, None, kNone, L) \
    X(movsxd_r64, "movsxd rax, ecx", Exact, 64, None, kNone, L) \
    X(movsxd_m32, "movsxd r10, dword ptr [rbx]", Exact, 64, None, kMem, L) \
    X(cbw, "cbw", Exact, 16, None, kNone, A) \
    X(cwde, "cwde", Exact, 32, None, kNone, A) \
    X(cdqe, "cdqe", Exact, 64, None, kNone, L) \
    X(cwd, "cwd", Exact, 16, None, kNone, A) \
    X(cdq, "cdq", Exact, 32, None, kNone, A) \
    X(cqo, "cqo", Exact, 64, None, kNone, L) \
    X(lea_sib, "lea eax, [rbx+rsi*4+0x10]", Exact, 32, None, kNone, L) \
    X(lea_sib_neg, "lea rax, [rcx+rdx*8-0x7f]", Exact, 64, None, kNone, L) \
    X(lea_rip, "lea rax, [rip+0x1234]", Exact, 64, None, kNone, L) \
    X(lea_r16, "lea ax, [rcx+rdx]", Exact, 16, None, kNone, L) \
    X(lea_a32, "lea eax, [ecx+edx*2]", Exact, 32, None, kNone, L) \
    X(lea_a32_r64, "lea rax, [ecx+0x7fffffff]", Exact, 64, None, kNone, L) \
    X(lea_r12_r13, "lea r11, [r12+r13]", Exact, 64, None, kNone, L) \
    X(lea_rbp, "lea rax, [rbp]", Exact, 64, None, kNone, L) \
    X(lea_r13, "lea rax, [r13]", Exact, 64, None, kNone, L) \
    X(lea_r12, "lea rax, [r12]", Exact, 64, None, kNone, L) \
    X(lea_abs, "lea rax, [0x12345678]", Exact, 64, None, kNone, L) \
    X(lea_index_only, "lea rax, [rcx*4+0x100]", Exact, 64, None, kNone, L) \
    X(lea_rsp, "lea rdx, [rsp+8]", Exact, 64, None, kNone, L) \
    X(lea_disp32, "lea ecx, [rdi+0x12345678]", Exact, 32, None, kNone, L) \
    X(mov_r32, "mov eax, ecx", Exact, 32, None, kNone, A) \
    X(mov_r16, "mov ax, cx", Exact, 16, None, kNone, A) \
    X(mov_r8h, "mov al, ch", Exact, 8, None, kNone, A) \
    X(mov_r8x, "mov r8b, sil", Exact, 8, None, kNone, L) \
    X(mov_r64_i64, "movabs rax, 0x123456789abcdef0", Exact, 64, None, kNone, L) \
    X(mov_r32_i, "mov r9d, 0xdeadbeef", Exact, 32, None, kNone, L) \
    X(mov_r64_i32, "mov rax, -5", Exact, 64, None, kNone, L) \
    X(mov_r16_i, "mov dx, 0x8000", Exact, 16, None, kNone, A) \
    X(mov_r8_i, "mov bh, 0x7f", Exact, 8, None, kNone, A) \
    X(mov_m32_i, "mov dword ptr [rbx], 0x11223344", Exact, 32, None, kMem, A) \
    X(mov_m64_i, "mov qword ptr [rbx+rsi*8+0x10], -0x80", Exact, 64, None, kMem, L) \
    X(mov_m64_r, "mov qword ptr [rbx+8], rcx", Exact, 64, None, kMem, L) \
    X(mov_r16_m, "mov cx, word ptr [rbx]", Exact, 16, None, kMem, A) \
    X(mov_r8_m, "mov dh, byte ptr [rbx-1]", Exact, 8, None, kMem, A) \
    X(mov_rip_load, "mov eax, dword ptr [rip+0x3800]", Exact, 32, None, kNone, L) \
    X(mov_rip_store, "mov qword ptr [rip+0x3900], rcx", Exact, 64, None, kNone, L) \
    X(mov_abs32, "mov eax, dword ptr [0x1004100]", Exact, 32, None, kNone, A) \
    X(mov_moffs_load, "movabs eax, dword ptr [0x1004200]", Exact, 32, None, kNone, L) \
    X(mov_moffs_store, "movabs qword ptr [0x1004208], rax", Exact, 64, None, kNone, L) \
    X(mov_a32_m, "mov ecx, dword ptr [ebx+esi*4]", Exact, 32, None, kMem, L) \
    X(add_a32_m, "add dword ptr [ebx+0x20], eax", Exact, 32, None, kMem, L) \
    X(movsb, "movsb", Exact, 8, None, kString, A) \
    X(movsw, "movsw", Exact, 16, None, kString, A) \
    X(movsd, "movs dword ptr [rdi], dword ptr [rsi]", Exact, 32, None, kString, A) \
    X(movsq, "movsq", Exact, 64, None, kString, L) \
    X(rep_movsb, "rep movsb", Exact, 8, None, kString, A) \
    X(rep_movsw, "rep movsw", Exact, 16, None, kString, A) \
    X(rep_movsd, "rep movs dword ptr [rdi], dword ptr [rsi]", Exact, 32, None, kString, A) \
    X(rep_movsq, "rep movsq", Exact, 64, None, kString, L) \
    X(stosb, "stosb", Exact, 8, None, kString, A) \
    X(rep_stosb, "rep stosb", Exact, 8, None, kString, A) \
    X(rep_stosw, "rep stosw", Exact, 16, None, kString, A) \
    X(rep_stosd, "rep stosd", Exact, 32, None, kString, A) \
    X(rep_stosq, "rep stosq", Exact, 64, None, kString, L) \
    X(rep_stosb_a32, "rep stos byte ptr [edi], al", Exact, 8, None, kString, L) \
    X(lodsb, "lodsb", Exact, 8, None, kString, A) \
    X(lodsd, "lodsd", Exact, 32, None, kString, A) \
    X(lodsq, "lodsq", Exact, 64, None, kString, L) \
    X(rep_lodsw, "rep lodsw", Exact, 16, None, kString, A) \
    X(cmpsb, "cmpsb", Exact, 8, None, kString, A) \
    X(cmpsd, "cmps dword ptr [rsi], dword ptr [rdi]", Exact, 32, None, kString, A) \
    X(repe_cmpsb, "repe cmpsb", Exact, 8, None, kString, A) \
    X(repne_cmpsb, "repne cmpsb", Exact, 8, None, kString, A) \
    X(repe_cmpsw, "repe cmpsw", Exact, 16, None, kString, A) \
    X(repe_cmpsq, "repe cmpsq", Exact, 64, None, kString, L) \
    X(scasb, "scasb", Exact, 8, None, kString, A) \
    X(repne_scasb, "repne scasb", Exact, 8, None, kString, A) \
    X(repe_scasd, "repe scasd", Exact, 32, None, kString, A) \
    X(repne_scasw, "repne scasw", Exact, 16, None, kString, A) \
    X(repne_scasq, "repne scasq", Exact, 64, None, kString, L) \
    X(lahf, "lahf", Exact, 8, None, kNone, A) \
    X(sahf, "sahf", Exact, 8, None, kNone, A) \
    X(cmc, "cmc", Exact, 8, None, kNone, A) \
    X(clc, "clc", Exact, 8, None, kNone, A) \
    X(stc, "stc", Exact, 8, None, kNone, A) \
    X(cld, "cld", Exact, 8, None, kNone, A) \
    X(std, "std", Exact, 8, None, kNone, A) \
    X(xlat, "xlatb", Exact, 8, None, kXlat, A) \
    X(nop, "nop", Exact, 8, None, kNone, A) \
    X(nop_0f1f, "nop dword ptr [rax]", Exact, 32, None, kNone, A) \
    X(nop_0f1f_5, "nop dword ptr [rax+rax*1+0x0]", Exact, 32, None, kNone, A) \
    X(nop_66_cs, ".byte 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0, 0, 0, 0, 0", Exact, 16, None, kNone, A) \
    X(pause, "pause", Exact, 8, None, kNone, A) \
    X(endbr64, ".byte 0xf3, 0x0f, 0x1e, 0xfa", Exact, 8, None, kNone, A) \
    X(lfence, "lfence", Exact, 8, None, kNone, A) \
    X(mfence, "mfence", Exact, 8, None, kNone, A) \
    X(sfence, "sfence", Exact, 8, None, kNone, A) \
    X(prefetcht0, "prefetcht0 byte ptr [rbx+rsi*8]", Exact, 8, None, kMem, A) \
    X(prefetchnta, "prefetchnta byte ptr [rbx]", Exact, 8, None, kMem, A) \
    X(prefetchw, "prefetchw byte ptr [rbx+0x40]", Exact, 8, None, kMem, A) \
    X(push_r64, "push rax", Exact, 64, None, kNone, A) \
    X(push_r64x, "push r12", Exact, 64, None, kNone, L) \
    X(push_rsp, "push rsp", Exact, 64, None, kNone, A) \
    X(pop_r64, "pop rcx", Exact, 64, None, kNone, A) \
    X(pop_r64x, "pop r13", Exact, 64, None, kNone, L) \
    X(pop_rsp, "pop rsp", Exact, 64, None, kNone, A) \
    X(push_m64, "push qword ptr [rbx]", Exact, 64, None, kMem, A) \
    X(pop_m64, "pop qword ptr [rbx+8]", Exact, 64, None, kMem, A) \
    X(push_i8, "push 0x12", Exact, 64, None, kNone, A) \
    X(push_i32, "push -0x12345678", Exact, 64, None, kNone, A) \
    X(push_r16, "push ax", Exact, 16, None, kNone, A) \
    X(pop_r16, "pop dx", Exact, 16, None, kNone, A) \
    X(push_i16, ".byte 0x66, 0x68, 0x34, 0x12", Exact, 16, None, kNone, A) \
    X(pushfq, "pushfq", Exact, 64, None, kNone, A) \
    X(pushfw, ".byte 0x66, 0x9c", Exact, 16, None, kNone, A) \
    X(popfw, ".byte 0x66, 0x9d", Exact, 16, None, kPopfSlot, A) \
    X(popfq, "popfq", Exact, 64, None, kPopfSlot, A) \
    X(enter_0, "enter 0x20, 0", Exact, 64, None, kFrame, A) \
    X(enter_1, "enter 8, 1", Exact, 64, None, kFrame, A) \
    X(enter_3, "enter 0x10, 3", Exact, 64, None, kFrame, A) \
    X(leave, "leave", Exact, 64, None, kFrame, A) \
    X(jmp8, ".byte 0xeb, 0x40", Exact, 64, None, kNone, A) \
    X(jmp32, ".byte 0xe9; .long 0x40", Exact, 64, None, kNone, A) \
    X(call32, ".byte 0xe8; .long 0x40", Exact, 64, None, kNone, A) \
    X(call_reg, "call rax", Exact, 64, None, kJumpReg, A) \
    X(jmp_reg, "jmp rax", Exact, 64, None, kJumpReg, A) \
    X(jmp_mem, "jmp qword ptr [rbx]", Exact, 64, None, kJumpMem, A) \
    X(call_mem, "call qword ptr [rbx]", Exact, 64, None, kJumpMem, A) \
    X(ret, "ret", Exact, 64, None, kRetSlot, A) \
    X(ret_imm, "ret 16", Exact, 64, None, kRetSlot, A) \
    X(loop, ".byte 0xe2, 0x40", Exact, 64, None, kLoop, A) \
    X(loope, ".byte 0xe1, 0x40", Exact, 64, None, kLoop, A) \
    X(loopne, ".byte 0xe0, 0x40", Exact, 64, None, kLoop, A) \
    X(loop_a32, ".byte 0x67, 0xe2, 0x40", Exact, 64, None, kLoop, L) \
    X(jrcxz, ".byte 0xe3, 0x40", Exact, 64, None, kLoop, A) \
    X(jecxz, ".byte 0x67, 0xe3, 0x40", Exact, 64, None, kLoop, L) \
    X(loop_a16, ".byte 0x67, 0xe2, 0x40", Exact, 64, None, kNone, P) \
    X(loope_a16, ".byte 0x67, 0xe1, 0x40", Exact, 64, None, kNone, P) \
    X(loopne_a16, ".byte 0x67, 0xe0, 0x40", Exact, 64, None, kNone, P) \
    X(jcxz, ".byte 0x67, 0xe3, 0x40", Exact, 64, None, kNone, P) \
    X(rexw_after_66, ".byte 0x66, 0x48, 0x01, 0xc8", Exact, 64, None, kNone, L) \
    X(rex_before_66, ".byte 0x48, 0x66, 0x01, 0xc8", Exact, 16, None, kNone, L) \
    X(rex_empty_r8, ".byte 0x40, 0x00, 0xe6", Exact, 8, None, kNone, L) \
    X(seg_cs_add_m, ".byte 0x2e; add eax, dword ptr [rbx]", Exact, 32, None, kMem, A) \
    X(seg_ss_mov_m, ".byte 0x36; mov qword ptr [rbx], rax", Exact, 64, None, kMem, L) \
    X(prefix_66_66, ".byte 0x66; add ax, cx", Exact, 16, None, kNone, A) \
    X(smc_immediate, "mov byte ptr [rip+2], cl; add eax, 1", Exact, 32, None, kNone, L) \
    X(smc_modrm, "and ecx, 8; or cl, 0xc0; mov byte ptr [rip+1], cl; inc eax", Exact, 32, None, \
      kNone, L) \
    X(counted_loop, ".byte 0xe3, 0x0a; add eax, ebx; rol ebx, 3; dec rcx; .byte 0x75, 0xf6", \
      Exact, 64, None, kCountedLoop, L) \
    X(inc_ecx_short, ".byte 0x41", Exact, 32, None, kNone, P) \
    X(inc_ax_short, ".byte 0x66, 0x40", Exact, 16, None, kNone, P) \
    X(dec_edi_short, ".byte 0x4f", Exact, 32, None, kNone, P) \
    X(dec_sp_short, ".byte 0x66, 0x4c", Exact, 16, None, kNone, P) \
    X(mov_moffs_load32, ".byte 0xa1; .long 0x1004200", Exact, 32, None, kNone, P) \
    X(mov_moffs_store8, ".byte 0xa2; .long 0x1004208", Exact, 8, None, kNone, P) \
    X(mov_moffs_store16, ".byte 0x66, 0xa3; .long 0x100420a", Exact, 16, None, kNone, P)

// These four macros may follow FORMS because they are expanded only where FORMS is used, further
// down. n is unused here, but CC passes the same arguments to each of them. In 64-bit mode a
// 32-bit cmov clears the upper half of rax even when the condition is false, so both outcomes have
// an effect to compare.
#define CMOV32(X, c, n) X(cmov##c##_r32, "cmov" #c " eax, ecx", Exact, 32, None, kNone, A)
// Only al is written, as 0 or 1; the remaining bits of rax have to come through unchanged.
#define SET8(X, c, n) X(set##c##_r8, "set" #c " al", Exact, 8, None, kNone, A)
// The condition number is stringized and added by the assembler: ne is 5, giving the bytes 75 40.
// The instruction is two bytes long, so a taken branch lands 0x42 past its start.
#define JCC8(X, c, n) X(j##c##_rel8, ".byte 0x70 + " #n ", 0x40", Exact, 64, None, kNone, A)
// The near form has a two-byte opcode and a four-byte displacement: ne becomes 0f 85 40 00 00 00.
// It is six bytes long, so the taken target is 0x46 past its start. Written as a mnemonic, it
// could be shortened to the 8-bit form and repeat JCC8.
#define JCC32(X, c, n) \
    X(j##c##_rel32, ".byte 0x0f, 0x80 + " #n "; .long 0x40", Exact, 64, None, kNone, A)
// clang-format on

constexpr Modes A = Modes::Both, L = Modes::LongOnly, P = Modes::ProtectedOnly;

// The bytes: one label before and after each form's text.
#define QVMDIFF_SYMS(id, ...) extern "C" const uint8_t qvmdiff_##id[], qvmdiff_##id##_end[];
// Yields one string literal per form, which the compiler joins into a single asm block. The labels
// must spell the same names as the extern "C" declarations above, whose linkage keeps them
// unmangled. The end label follows the text directly, so end minus start is the length and end[-1]
// is the last byte of the form.
#define QVMDIFF_ASM(id, text, ...) "qvmdiff_" #id ":\n\t" text "\nqvmdiff_" #id "_end:\n"
FORMS(QVMDIFF_SYMS)
asm(".pushsection .rodata.qvmdiff_forms,\"a\"\n"
    ".intel_syntax noprefix\n"
    ".set rol_ext, 0\n.set ror_ext, 1\n.set rcl_ext, 2\n.set rcr_ext, 3\n"
    ".set shl_ext, 4\n.set shr_ext, 5\n.set sar_ext, 7\n" FORMS(QVMDIFF_ASM) ".att_syntax prefix\n"
                                                                             ".popsection\n");

namespace {

// The initializers are positional, so their order has to follow the members of Form. Rule and
// Count names are qualified here, which lets the list use bare words such as Exact and Cl, while
// A, L and P are the constants defined above.
#define QVMDIFF_ROW(id, text, rule, width, count, setup, mode)                                     \
    {#id, text, qvmdiff_##id, qvmdiff_##id##_end, Rule::rule, width, Count::count, setup, mode},
// Rows keep the order of FORMS, and the array takes its size from them, so adding a form to the
// list is enough to give it bytes, labels and a row.
const Form kForms[] = {FORMS(QVMDIFF_ROW)};

} // namespace

// Points to the first of form_count() consecutive rows in static storage, which the caller must
// not free. Rows of all modes are included, so a caller running in one mode has to look at each
// row's mode itself.
const Form* forms() {
    return kForms;
}
size_t form_count() {
    return sizeof kForms / sizeof kForms[0];
}

// Works in two steps: find the shift count, if the form has one, and reduce it as the processor
// does; then let the rule turn it into a mask of flags that must not be compared. in must be the
// registers before the run, as CL decides the mask. skip is written unconditionally, so it must
// not be null, and it becomes true only for an oversized double shift.
uint64_t undefined_flags(const Form& f, const Regs& in, bool* skip) {
    *skip = false;
    // Stays 0 for forms without a count; the rules those forms use never look at it.
    unsigned count = 0;
    switch (f.count) {
    case Count::None:
        break;
    case Count::One:
        count = 1;
        break;
    case Count::Cl:
        // gpr[1] is rcx, and only its low byte counts: rcx = 0x1234 gives 0x34, which is reduced
        // further below.
        count = in.gpr[1] & 0xff;
        break;
    case Count::Imm:
        // The immediate is the last byte of the encoding, after any ModRM, SIB and displacement
        // bytes, so no decoding is needed: shl eax, 33 ends in 0x21. A form marked Imm with
        // anything after its count would yield the wrong mask.
        count = f.end[-1];
        break;
    }
    // The processor keeps five bits of the count, or six for 64-bit operands, whatever the
    // narrower width. So 33 on eax becomes 1 and 64 on rax becomes 0, but 9 on al stays 9 and can
    // exceed the width.
    const unsigned masked = count & (f.width == 64 ? 0x3f : 0x1f);
    switch (f.rule) {
    case Rule::Exact:
        // Every compared flag has to match, which for instructions that do not write flags checks
        // that they were left alone.
        return 0;
    case Rule::Logic:
        // The logical operations clear CF and OF and set SF, ZF and PF from the result; AF alone
        // is undefined.
        return fl::af;
    case Rule::Mul:
        // Only CF and OF are defined; they tell whether the upper half of the product is
        // significant.
        return fl::sf | fl::zf | fl::af | fl::pf;
    case Rule::Div:
        // Division leaves all the status flags undefined, so just the registers and memory can
        // tell the two sides apart.
        return fl::status;
    case Rule::BitTest:
        // CF receives the tested bit and ZF is left unchanged, so those two stay under comparison.
        return fl::of | fl::sf | fl::af | fl::pf;
    case Rule::BitScan:
        // Only ZF is defined, and it is set when the source is zero.
        return fl::cf | fl::of | fl::sf | fl::af | fl::pf;
    case Rule::CountZeros:
        // The mask equals that of BitTest, but ZF is here because lzcnt writes it: it is set for a
        // zero result, and CF for a zero source.
        return fl::of | fl::sf | fl::af | fl::pf;
    // The machine reports no BMI1, so it runs F3 0F BC as bsf, as processors
    // before BMI1 do; compilers emit it where either meaning serves: a
    // nonzero source, and no flag read. The host runs tzcnt.
    case Rule::ScanAsCount:
        // Not even ZF can be compared: for rcx = 1 both results are 0, but tzcnt sets ZF because
        // its result is zero, while bsf clears it because its source is not.
        return fl::status;
    case Rule::Shift:
        // A count that masks to zero changes no flag at all, so nothing is undefined and the old
        // flags must survive. shl rax, 64 takes this path.
        if (masked == 0) return 0;
        // CF of a shift by the width or more is undefined (8- and 16-bit only:
        // wider counts are masked below the width).
        return fl::af | (masked != 1 ? fl::of : 0) | (masked >= f.width ? fl::cf : 0);
    case Rule::Rotate:
        if (masked == 0) return 0;
        // Rotates write only CF and OF, so SF, ZF, AF and PF must be unchanged and are compared.
        // OF is defined for a masked count of 1, thus rol eax, 33 has nothing excluded, while rol
        // al, 9 excludes OF.
        return masked != 1 ? fl::of : 0;
    case Rule::DoubleShift:
        if (masked == 0) return 0;
        // Only the 16-bit forms can get here, since wider counts are masked below their width. CL
        // = 49 masks to 17 and is skipped; exactly 16 is not.
        if (masked > f.width) *skip = true; // 16-bit counts above 16: no result
        // CF is compared even at a count equal to the width, unlike in the Shift rule, because a
        // double shift leaves it undefined only beyond the width.
        return fl::af | (masked != 1 ? fl::of : 0);
    }
    // Every case above returns, so this is reached only by a rule value without a case, which then
    // gets the strictest comparison.
    return 0;
}

} // namespace qvmdiff
