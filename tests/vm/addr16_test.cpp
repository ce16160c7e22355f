// A 16-bit address size outside 64-bit mode (0x67 in 32-bit code, the
// default in 16-bit code): the forms without a ModRM memory operand count in
// CX and address through SI, DI and BX, keep the bits above them, and their
// offsets wrap at 64 KiB.
#include <gtest/gtest.h>

#include <vector>

#include "support/guest.h"

namespace {

using namespace qvm;
using qvm_test::code_at;
using qvm_test::data_at;
using qvm_test::Guest;

// DS and ES start at data_at; the 64 KiB above hold a pattern, the bytes
// past them 0xee, so a walk that fails to wrap reads something else.
constexpr uint64_t base = data_at;
uint8_t pat(uint32_t off) {
    return static_cast<uint8_t>(off + (off >> 8) * 3 + 1);
}
constexpr uint8_t beyond = 0xee;

constexpr uint8_t disp = 0x10; // every branch below jumps this far
constexpr uint64_t ZF = rflags::zf, DF = rflags::df;

struct Regs {
    uint64_t rax = 0, rbx = 0, rcx = 0, rsi = 0, rdi = 0;
};

struct Byte {
    uint32_t off; // from base
    uint8_t value;
};

struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    Regs in, want;
    uint64_t flags = 0;                // ZF/DF going in
    uint64_t want_flags = 0, mask = 0; // the flags compared afterwards
    bool taken = false;
    bool code16 = false;          // a 16-bit code segment instead of a 32-bit one
    std::vector<Byte> plant = {}; // written before the run
    std::vector<Byte> expect = {};
};

const Case cases[] = {
    // Counters.
    {.what = "loop: CX 0 -> 0xffff, taken, ECX's upper half kept",
     .bytes = {0x67, 0xe2, disp},
     .in = {.rcx = 0x10000},
     .want = {.rcx = 0x1ffff},
     .taken = true},
    {.what = "loop: CX 1 -> 0 falls through under a nonzero ECX",
     .bytes = {0x67, 0xe2, disp},
     .in = {.rcx = 0x12340001},
     .want = {.rcx = 0x12340000}},
    {.what = "loope: taken with ZF",
     .bytes = {0x67, 0xe1, disp},
     .in = {.rcx = 0xabcd0002},
     .want = {.rcx = 0xabcd0001},
     .flags = ZF,
     .taken = true},
    {.what = "loope: ZF clear falls through, CX still counts",
     .bytes = {0x67, 0xe1, disp},
     .in = {.rcx = 0xabcd0002},
     .want = {.rcx = 0xabcd0001}},
    {.what = "loopne: ZF clear, CX 0 -> 0xffff, taken",
     .bytes = {0x67, 0xe0, disp},
     .in = {.rcx = 0x80000000},
     .want = {.rcx = 0x8000ffff},
     .taken = true},
    {.what = "jcxz: taken on CX 0 under a nonzero ECX",
     .bytes = {0x67, 0xe3, disp},
     .in = {.rcx = 0x10000},
     .want = {.rcx = 0x10000},
     .taken = true},
    {.what = "jcxz: CX 1 falls through",
     .bytes = {0x67, 0xe3, disp},
     .in = {.rcx = 0x50001},
     .want = {.rcx = 0x50001}},
    {.what = "loop without 0x67 counts ECX",
     .bytes = {0xe2, disp},
     .in = {.rcx = 0x10000},
     .want = {.rcx = 0xffff},
     .taken = true},
    {.what = "jecxz without 0x67 sees ECX",
     .bytes = {0xe3, disp},
     .in = {.rcx = 0x10000},
     .want = {.rcx = 0x10000}},
    {.what = "16-bit code: loop counts CX",
     .bytes = {0xe2, disp},
     .in = {.rcx = 0x10000},
     .want = {.rcx = 0x1ffff},
     .taken = true,
     .code16 = true},
    {.what = "16-bit code: 0x67 loop counts ECX",
     .bytes = {0x67, 0xe2, disp},
     .in = {.rcx = 0x10000},
     .want = {.rcx = 0xffff},
     .taken = true,
     .code16 = true},
    {.what = "16-bit code: jcxz sees CX",
     .bytes = {0xe3, disp},
     .in = {.rcx = 0x70000},
     .want = {.rcx = 0x70000},
     .taken = true,
     .code16 = true},

    // String instructions.
    {.what = "rep movsb wraps SI at 64 KiB",
     .bytes = {0x67, 0xf3, 0xa4},
     .in = {.rcx = 0xcccc0003, .rsi = 0xaaaafffe, .rdi = 0xbbbb1000},
     .want = {.rcx = 0xcccc0000, .rsi = 0xaaaa0001, .rdi = 0xbbbb1003},
     .expect = {{0x1000, pat(0xfffe)}, {0x1001, pat(0xffff)}, {0x1002, pat(0)}}},
    {.what = "rep stosw downward wraps DI below 0",
     .bytes = {0x66, 0x67, 0xf3, 0xab},
     .in = {.rax = 0x11112233, .rcx = 0x10003, .rdi = 0x77770002},
     .want = {.rax = 0x11112233, .rcx = 0x10000, .rdi = 0x7777fffc},
     .flags = DF,
     .expect = {{2, 0x33}, {3, 0x22}, {0, 0x33}, {1, 0x22}, {0xfffe, 0x33}, {0xffff, 0x22}}},
    {.what = "rep stosb with CX 0 stores nothing though ECX is not 0",
     .bytes = {0x67, 0xf3, 0xaa},
     .in = {.rax = 0x55, .rcx = 0x10000, .rdi = 0x5000},
     .want = {.rax = 0x55, .rcx = 0x10000, .rdi = 0x5000},
     .expect = {{0x5000, pat(0x5000)}}},
    {.what = "lodsb: SI 0xffff -> 0 without carrying into ESI",
     .bytes = {0x67, 0xac},
     .in = {.rax = 0x12345678, .rsi = 0x5555ffff},
     .want = {.rax = 0x12345600u | pat(0xffff), .rsi = 0x55550000}},
    {.what = "repe cmpsb compares across the wrap",
     .bytes = {0x67, 0xf3, 0xa6},
     .in = {.rcx = 6, .rsi = 0xfffe, .rdi = 0x2000},
     .want = {.rcx = 2, .rsi = 0x0002, .rdi = 0x2004},
     .mask = ZF,
     .plant = {{0x2000, pat(0xfffe)},
               {0x2001, pat(0xffff)},
               {0x2002, pat(0)},
               {0x2003, static_cast<uint8_t>(pat(1) ^ 0xff)}}},
    {.what = "repne scasb finds AL past the wrap",
     .bytes = {0x67, 0xf2, 0xae},
     .in = {.rax = pat(1), .rcx = 5, .rdi = 0x3000fffe},
     .want = {.rax = pat(1), .rcx = 1, .rdi = 0x30000002},
     .want_flags = ZF,
     .mask = ZF},

    // xlat and moffs.
    {.what = "xlat: BX + AL wraps at 64 KiB",
     .bytes = {0x67, 0xd7},
     .in = {.rax = 0xaabbcc20, .rbx = 0x1234fff0},
     .want = {.rax = 0xaabbcc00u | pat(0x10), .rbx = 0x1234fff0}},
    {.what = "mov al, moffs: a 2-byte offset",
     .bytes = {0x67, 0xa0, 0x34, 0x12},
     .in = {.rax = 0xffffffff},
     .want = {.rax = 0xffffff00u | pat(0x1234)}},
    {.what = "mov moffs, eax: a 2-byte offset",
     .bytes = {0x67, 0xa3, 0x00, 0x30},
     .in = {.rax = 0xdeadbeef},
     .want = {.rax = 0xdeadbeef},
     .expect = {{0x3000, 0xef}, {0x3001, 0xbe}, {0x3002, 0xad}, {0x3003, 0xde}}},
};

TEST(AddressSize16, CountersAndOffsetsWrapAtCxSiDiBx) {
    for (const Case& c : cases) {
        Guest g;
        g.protected_mode();
        for (uint32_t i = 0; i < 0x10000; ++i) g.ram()[base + i] = pat(i);
        for (uint32_t i = 0; i < 0x100; ++i) g.ram()[base + 0x10000 + i] = beyond;
        for (const Byte& b : c.plant) g.ram()[base + b.off] = b.value;
        CpuState& s = g.state();
        s.seg[DS].base = s.seg[ES].base = base;
        // In 16-bit code, RIP is an offset in a segment that starts at the code.
        const uint64_t start = c.code16 ? 0 : code_at;
        if (c.code16) {
            s.seg[CS].base = code_at;
            s.seg[CS].attributes &= static_cast<uint16_t>(~seg_attr::big);
        }
        s.gpr[RAX] = c.in.rax;
        s.gpr[RBX] = c.in.rbx;
        s.gpr[RCX] = c.in.rcx;
        s.gpr[RSI] = c.in.rsi;
        s.gpr[RDI] = c.in.rdi;
        s.rflags |= c.flags;
        g.code(c.bytes);
        g.ram()[code_at + c.bytes.size()] = 0xf4;
        g.m().ram_written(code_at + c.bytes.size(), 1);
        s.rip = start;
        g.apply();
        const StopReport r = g.m().step();
        const CpuState a = g.m().cpu();
        EXPECT_EQ(r.kind, StopKind::None) << c.what;
        EXPECT_EQ(a.rip, start + c.bytes.size() + (c.taken ? disp : 0)) << c.what;
        EXPECT_EQ(a.gpr[RAX], c.want.rax) << c.what;
        EXPECT_EQ(a.gpr[RBX], c.want.rbx) << c.what;
        EXPECT_EQ(a.gpr[RCX], c.want.rcx) << c.what;
        EXPECT_EQ(a.gpr[RSI], c.want.rsi) << c.what;
        EXPECT_EQ(a.gpr[RDI], c.want.rdi) << c.what;
        EXPECT_EQ(a.rflags & c.mask, c.want_flags) << c.what;
        for (const Byte& b : c.expect)
            EXPECT_EQ(g.ram()[base + b.off], b.value) << c.what << " at +0x" << std::hex << b.off;
        uint32_t kept = 0;
        while (kept < 0x100 && g.ram()[base + 0x10000 + kept] == beyond) ++kept;
        EXPECT_EQ(kept, 0x100u) << c.what << ": a store past 64 KiB";
    }
}

// With ModRM memory operands a 16-bit address size means another encoding
// altogether, which the machine does not decode: #UD, never a guess.
TEST(AddressSize16, ModrmMemoryFormsAreRefused) {
    const std::vector<uint8_t> forms[] = {
        {0x67, 0x8b, 0x07},       // mov eax, [bx]
        {0x67, 0x01, 0x46, 0x02}, // add [bp+2], eax
    };
    for (const auto& bytes : forms) {
        Guest g;
        g.protected_mode();
        const StopReport r = g.step(bytes);
        EXPECT_EQ(r.kind, StopKind::Fault) << int(bytes[1]);
        EXPECT_EQ(r.vector, vec::ud) << int(bytes[1]);
        EXPECT_EQ(r.rip, code_at) << int(bytes[1]);
    }
}

} // namespace
