// Status flags where the rules have corners: shifts and rotates by zero, by
// the width and past it, AF and PF of adds and subtracts, carry in and out
// of adc/sbb, inc/dec keeping CF, neg, multiplies' CF/OF, bit scans and
// counts. Each case runs one instruction and compares only the flags the
// manuals define for it (and the result).
#include <gtest/gtest.h>

#include <vector>

#include "support/guest.h"

namespace {

using namespace qvm;
using qvm_test::Guest;

// ALL is the mask for cases in which all six status flags have a defined result.
constexpr uint64_t CF = rflags::cf, PF = rflags::pf, AF = rflags::af, ZF = rflags::zf,
                   SF = rflags::sf, OF = rflags::of, ALL = rflags::status;

// One instruction with its inputs in RAX and RCX. A shift count or second operand goes in rcx even
// when only CL is used, so 0x100 there means a count of zero.
struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t rax, rcx, flags_in;
    // want_rax is the full 64-bit register. mask picks the flags to compare: a flag the
    // instruction leaves undefined is kept out of it, as CF, OF and AF are when shl al shifts by
    // 8.
    uint64_t want_rax, want_flags, mask;
};

// Counts are masked to 5 bits for operands below 64 bits, before the operand width matters. So shl
// eax by 32 becomes a shift by 0: the flags stay, yet the 32-bit write still turns
// 0xffffffff00000001 into 1. A shift of al by 8 is not masked away and gives 0. rcl on al rotates
// 9 bits, the byte plus CF, so a count of 9 brings back both. bt with offset 35 tests bit 35 - 32
// = 3, which is set in 0x8, so CF is 1.
const Case cases[] = {
    {"shl al, 0 changes no flag", {0xd2, 0xe0}, 0x81, 0, ALL, 0x81, ALL, ALL},
    {"shl eax by 32 masks to 0: flags kept, upper half cleared",
     {0xd3, 0xe0},
     0xffffffff00000001,
     32,
     CF | ZF,
     1,
     CF | ZF,
     ALL},
    {"shl al by its width: zero result", {0xd2, 0xe0}, 0x01, 8, 0, 0, ZF | PF, ZF | SF | PF},
    {"shl ax by 16: zero result", {0x66, 0xd3, 0xe0}, 0xffff, 16, 0, 0, ZF | PF, ZF | SF | PF},
    {"shl rax, 1 into the sign bit sets OF",
     {0x48, 0xd1, 0xe0},
     0x4000000000000000,
     0,
     0,
     0x8000000000000000,
     OF | SF | PF,
     CF | OF | SF | ZF | PF},
    {"shr al, 1: CF = bit 0, OF = old sign",
     {0xd0, 0xe8},
     0x81,
     0,
     0,
     0x40,
     CF | OF,
     CF | OF | SF | ZF | PF},
    {"sar al, cl by 1: OF clear, sign kept",
     {0xd2, 0xf8},
     0x81,
     1,
     OF,
     0xc0,
     CF | SF | PF,
     CF | OF | SF | ZF | PF},
    {"sar eax by 31 fills with the sign",
     {0xc1, 0xf8, 0x1f},
     0x80000000,
     0,
     0,
     0xffffffff,
     SF | PF,
     CF | SF | ZF | PF},
    {"rol al by 8: value kept, CF = bit 0, other flags untouched",
     {0xd2, 0xc0},
     0x81,
     8,
     ZF | PF,
     0x81,
     CF | ZF | PF,
     CF | ZF | SF | PF | AF},
    {"ror al, 1: CF = new sign, OF = top two bits differ",
     {0xd0, 0xc8},
     0x01,
     0,
     0,
     0x80,
     CF | OF,
     CF | OF},
    {"rcl al by 9 is a full turn through CF", {0xd2, 0xd0}, 0x81, 9, CF, 0x81, CF, CF},
    {"rcr al, 1 moves CF into the sign", {0xd0, 0xd8}, 0x02, 0, CF, 0x81, OF, CF | OF},
    {"rcl eax, 1 moves the sign into CF", {0xd1, 0xd0}, 0x80000001, 0, 0, 0x2, CF | OF, CF | OF},
    {"shld eax, ecx, 4",
     {0x0f, 0xa4, 0xc8, 0x04},
     0x12345678,
     0x9abcdef0,
     0,
     0x23456789,
     CF,
     CF | SF | ZF | PF},
    {"shrd eax, ecx, cl by 8",
     {0x0f, 0xad, 0xc8},
     0x12345678,
     0x08,
     CF,
     0x08123456,
     PF,
     CF | SF | ZF | PF},
    {"shld with a zero count changes nothing",
     {0x0f, 0xa5, 0xc8},
     0x12345678,
     0x100,
     ALL,
     0x12345678,
     ALL,
     ALL},
    {"add al: carry out of bit 3 is AF", {0x04, 0x01}, 0x0f, 0, 0, 0x10, AF, ALL},
    {"add al: CF, OF and ZF at once", {0x04, 0x80}, 0x80, 0, 0, 0, CF | OF | ZF | PF, ALL},
    {"adc al, cl with carry in: 0xff + 0 + 1",
     {0x10, 0xc8},
     0xff,
     0,
     CF,
     0,
     CF | ZF | AF | PF,
     ALL},
    {"adc eax, ecx: carry in makes an exact wrap",
     {0x11, 0xc8},
     0xffffffff,
     0xffffffff,
     CF,
     0xffffffff,
     CF | SF | AF | PF,
     ALL},
    {"sbb al, cl with borrow in: 0 - 0xff - 1",
     {0x18, 0xc8},
     0,
     0xff,
     CF,
     0,
     CF | ZF | AF | PF,
     ALL},
    {"sub al, cl: signed overflow", {0x28, 0xc8}, 0x80, 1, 0, 0x7f, OF | AF, ALL},
    {"cmp rax, rcx: borrow, no write", {0x48, 0x39, 0xc8}, 1, 2, 0, 1, CF | SF | AF | PF, ALL},
    {"inc al keeps CF, OF at 0x7f", {0xfe, 0xc0}, 0x7f, 0, CF, 0x80, CF | OF | SF | AF, ALL},
    {"dec al: OF at 0x80, AF on the nibble borrow", {0xfe, 0xc8}, 0x80, 0, 0, 0x7f, OF | AF, ALL},
    {"neg of 0 clears CF", {0xf6, 0xd8}, 0, 0, CF, 0, ZF | PF, ALL},
    {"neg of 0x80 overflows", {0xf6, 0xd8}, 0x80, 0, 0, 0x80, CF | OF | SF, ALL},
    {"xor clears CF and OF", {0x31, 0xc0}, 0x1234, 0, CF | OF, 0, ZF | PF, CF | OF | SF | ZF | PF},
    {"imul eax, ecx: the product does not fit",
     {0x0f, 0xaf, 0xc1},
     0x10000,
     0x10000,
     0,
     0,
     CF | OF,
     CF | OF},
    {"imul eax, ecx: a negative product that fits",
     {0x0f, 0xaf, 0xc1},
     0xffffffff,
     2,
     CF | OF,
     0xfffffffe,
     0,
     CF | OF},
    {"imul rax, rcx, -1 of the minimum overflows",
     {0x48, 0x6b, 0xc1, 0xff},
     0,
     0x8000000000000000,
     0,
     0x8000000000000000,
     CF | OF,
     CF | OF},
    {"mul cl writes AX; CF when AH is not 0",
     {0xf6, 0xe1},
     0x123400ff,
     0xff,
     0,
     0x1234fe01,
     CF | OF,
     CF | OF},
    {"mul ecx with a high half of 0",
     {0xf7, 0xe1},
     0xffff,
     0x10000,
     CF | OF,
     0xffff0000,
     0,
     CF | OF},
    {"imul cl (one operand), sign-extended AX fits",
     {0xf6, 0xe9},
     0xff,
     0x02,
     CF,
     0xfffe,
     0,
     CF | OF},
    {"bsf of 0: ZF, destination kept", {0x0f, 0xbc, 0xc1}, 0x1234, 0, 0, 0x1234, ZF, ZF},
    {"bsf finds the lowest set bit", {0x0f, 0xbc, 0xc1}, 0x1234, 0x80, ZF, 7, 0, ZF},
    {"bsr finds the highest set bit",
     {0x48, 0x0f, 0xbd, 0xc1},
     0,
     0x8000000000000001,
     ZF,
     63,
     0,
     ZF},
    {"rep bsf (tzcnt's bytes) is bsf on this model",
     {0xf3, 0x0f, 0xbc, 0xc1},
     0x55,
     0,
     0,
     0x55,
     ZF,
     ZF},
    {"lzcnt of 0 is the width, with CF", {0xf3, 0x0f, 0xbd, 0xc1}, 0, 0, ZF, 32, CF, CF | ZF},
    {"lzcnt of the sign bit is 0, with ZF",
     {0xf3, 0x0f, 0xbd, 0xc1},
     0,
     0x80000000,
     CF,
     0,
     ZF,
     CF | ZF},
    {"popcnt clears the other flags", {0xf3, 0x0f, 0xb8, 0xc1}, 0, 0xff00ff, ALL, 16, 0, ALL},
    {"popcnt of 0 sets ZF", {0xf3, 0x0f, 0xb8, 0xc1}, 5, 0, 0, 0, ZF, ALL},
    {"bt takes the offset modulo 32 for a register", {0x0f, 0xa3, 0xc8}, 0x8, 35, 0, 0x8, CF, CF},
    {"bts sets the bit, CF = old bit", {0x0f, 0xab, 0xc8}, 0x0, 4, CF, 0x10, 0, CF},
    {"btc flips the bit", {0x0f, 0xba, 0xf8, 0x03}, 0x8, 0, 0, 0x0, CF, CF},
    {"cmc flips CF only", {0xf5}, 0, 0, CF | ZF, 0, ZF, ALL},
    {"sahf loads SF ZF AF PF CF from AH",
     {0x9e},
     0xd500,
     0,
     OF,
     0xd500,
     OF | SF | ZF | AF | PF | CF,
     ALL},
};

TEST(Flags, OneInstructionCases) {
    for (const Case& c : cases) {
        // A new guest for each case, so no register or flag carries over from the previous one.
        Guest g;
        g.long_mode();
        g.state().gpr[RAX] = c.rax;
        g.state().gpr[RCX] = c.rcx;
        // Bit 1 of RFLAGS always reads as one on x86, so it is set beside the case's flags; the
        // last check expects it back.
        g.state().rflags = rflags::fixed1 | c.flags_in;
        const StopReport r = g.step(c.bytes);
        const CpuState s = g.m().cpu();
        EXPECT_EQ(r.kind, StopKind::None) << c.what;
        // RIP must advance by exactly the encoded length, so a prefix or immediate byte that is
        // miscounted fails here even when the result is right.
        EXPECT_EQ(s.rip, qvm_test::code_at + c.bytes.size()) << c.what;
        // Comparing all of RAX also checks the bytes outside the operand. mul cl with AL and CL at
        // 0xff gives 0xfe01 in AX, and the 0x1234 above it must survive; a 32-bit result must
        // instead clear the upper half.
        EXPECT_EQ(s.gpr[RAX], c.want_rax) << c.what << std::hex << " got 0x" << s.gpr[RAX];
        EXPECT_EQ(s.rflags & c.mask, c.want_flags & c.mask)
            << c.what << std::hex << " got 0x" << (s.rflags & c.mask);
        // Applies whatever the mask says: outside the status flags, only the fixed bit may be set.
        EXPECT_EQ(s.rflags & ~rflags::status, rflags::fixed1) << c.what;
    }
}

// The lazy flags read back the same through every reader: pushf, lahf,
// jcc, setcc and cpu().
TEST(Flags, EveryReaderAgrees) {
    Guest g;
    g.long_mode();
    // Only the add changes flags; setcc, lahf, pushf and pop leave them alone, so each reader sees
    // the same state. An instruction inserted here must not write flags either.
    g.code({
        0x04,
        0x80, // add al, 0x80 (al = 0x80: CF OF ZF PF)
        0x0f,
        0x92,
        0xc3, // setb bl
        0x0f,
        0x94,
        0xc7, // sete bh
        0x0f,
        0x90,
        0xc1, // seto cl
        0x0f,
        0x9a,
        0xc5, // setp ch
        0x9f, // lahf
        0x9c, // pushf
        0x5a, // pop rdx
        0xf4,
    });
    // 0x80 + 0x80 = 0x100: AL becomes 0 (ZF, and PF for even parity), the carry sets CF, and two
    // negatives giving a non-negative set OF. The low nibbles add to 0, so AF stays clear, as does
    // SF.
    g.state().gpr[RAX] = 0x80;
    const StopReport r = g.run();
    // The checks below need the whole program to have run, so anything but the final hlt ends the
    // test.
    ASSERT_EQ(r.kind, StopKind::Halted);
    const CpuState& s = g.state();
    // setb wrote BL and sete wrote BH, each 1, which makes 0x0101. The upper bits are masked off
    // because setcc writes a single byte.
    EXPECT_EQ(s.gpr[RBX] & 0xffff, 0x0101u);
    // The same for seto in CL and setp in CH.
    EXPECT_EQ(s.gpr[RCX] & 0xffff, 0x0101u);
    // AH gets only the low byte of the flags, so OF, bit 11, cannot appear: 0x01 + 0x40 + 0x04
    // plus the fixed 0x02 is 0x47.
    EXPECT_EQ((s.gpr[RAX] >> 8) & 0xff, (CF | ZF | PF | rflags::fixed1));
    // pushf and pop move 64 bits in long mode, so the whole of RDX is compared, this time with OF:
    // 0x847.
    EXPECT_EQ(s.gpr[RDX], rflags::fixed1 | CF | OF | ZF | PF);
    // Reading must not disturb the flags: after all the readers and the hlt they are still those
    // of the add.
    EXPECT_EQ(s.rflags, rflags::fixed1 | CF | OF | ZF | PF);
}

} // namespace
