// Protected mode as a PVH entry uses it: the whole switch from 32-bit
// protected mode into 64-bit long mode, and the checks of segment loads.
#include <gtest/gtest.h>

#include "support/guest.h"

namespace {

using namespace qvm;
using qvm_test::code_at;
using qvm_test::Guest;

constexpr uint64_t gdt = 0x5000, gdtr = 0x5100;

void write_gdt(Guest& g) {
    const uint64_t entries[] = {
        0,                  // null
        0x00af9a000000ffff, // 0x08: 64-bit code
        0x00cf92000000ffff, // 0x10: data
        0x00cf9a000000ffff, // 0x18: 32-bit code
        0x00cf12000000ffff, // 0x20: data, not present
        0x00cf89000000ffff, // 0x28: a TSS (system descriptor)
        0x00cf98000000ffff, // 0x30: execute-only code
        0x12cf92345678ffff, // 0x38: data at base 0x12345678
    };
    for (unsigned i = 0; i < 8; ++i) g.poke64(gdt + 8 * i, entries[i]);
    const uint16_t limit = 8 * 8 - 1;
    g.poke(gdtr, &limit, 2);
    const uint32_t base = gdt;
    g.poke(gdtr + 2, &base, 4);
}

TEST(Segments, EntersLongModeFromProtectedMode) {
    Guest g;
    g.long_mode(); // for its page tables at 0x10000
    g.protected_mode();
    write_gdt(g);
    const uint64_t target = code_at + 0x100;
    g.code({
        0x0f, 0x01, 0x15, 0x00, 0x51, 0x00, 0x00, // lgdt [0x5100]
        0x0f, 0x20, 0xe0,                         // mov eax, cr4
        0x83, 0xc8, 0x20,                         // or eax, PAE
        0x0f, 0x22, 0xe0,                         // mov cr4, eax
        0xb8, 0x00, 0x00, 0x01, 0x00,             // mov eax, 0x10000
        0x0f, 0x22, 0xd8,                         // mov cr3, eax
        0xb9, 0x80, 0x00, 0x00, 0xc0,             // mov ecx, EFER
        0x0f, 0x32,                               // rdmsr
        0x0d, 0x00, 0x01, 0x00, 0x00,             // or eax, LME
        0x0f, 0x30,                               // wrmsr
        0x0f, 0x20, 0xc0,                         // mov eax, cr0
        0x0d, 0x00, 0x00, 0x00, 0x80,             // or eax, PG
        0x0f, 0x22, 0xc0,                         // mov cr0, eax
        0xea, 0x00, 0x01, 0x10, 0x00, 0x08, 0x00, // jmp 0x08:0x100100
    });
    g.code(
        {
            0x48,
            0xb8,
            0x88,
            0x77,
            0x66,
            0x55,
            0x44,
            0x33,
            0x22,
            0x11, // mov rax, imm64
            0xb9,
            0x10,
            0x00,
            0x00,
            0x00, // mov ecx, 0x10
            0x8e,
            0xd9, // mov ds, ecx
            0xf4,
        },
        target);
    const StopReport r = g.run();
    ASSERT_EQ(r.kind, StopKind::Halted);
    const CpuState& s = g.state();
    EXPECT_EQ(s.rip, target + 18);
    EXPECT_EQ(s.gpr[RAX], 0x1122334455667788u);
    EXPECT_TRUE(s.efer & efer::lma);
    EXPECT_TRUE(s.cr0 & cr0::pg);
    EXPECT_EQ(mode_of(s), Mode::Long64);
    EXPECT_EQ(s.seg[CS].selector, 0x08);
    EXPECT_EQ(s.seg[DS].selector, 0x10);
    EXPECT_EQ(s.gdtr.base, gdt);
    EXPECT_EQ(s.gdtr.limit, 63);
    // The processor marks the descriptors it loads as accessed.
    EXPECT_TRUE(g.peek64(gdt + 8) & (1ull << 40));
    EXPECT_TRUE(g.peek64(gdt + 16) & (1ull << 40));
    EXPECT_FALSE(g.peek64(gdt + 24) & (1ull << 40));
}

TEST(Segments, LongModeNeedsPae) {
    Guest g;
    g.protected_mode();
    g.state().efer = efer::lme;
    g.code({0x0f, 0x20, 0xc0, 0x0d, 0x00, 0x00, 0x00, 0x80, 0x0f, 0x22, 0xc0});
    const StopReport r = g.run();
    EXPECT_EQ(r.kind, StopKind::Fault);
    EXPECT_EQ(r.vector, vec::gp);
    EXPECT_EQ(r.rip, code_at + 8);
    EXPECT_FALSE(g.state().cr0 & cr0::pg);
}

struct LoadCase {
    const char* what;
    std::vector<uint8_t> bytes;
    uint16_t selector;
    uint8_t vector; // 0xff: loads
    uint32_t error;
};

const LoadCase load_cases[] = {
    {"past the GDT limit", {0x8e, 0xd8}, 0x40, vec::gp, 0x40},
    {"an LDT selector", {0x8e, 0xd8}, 0x0c, vec::gp, 0x0c},
    {"a segment not present", {0x8e, 0xd8}, 0x20, vec::np, 0x20},
    {"a system descriptor", {0x8e, 0xd8}, 0x28, vec::gp, 0x28},
    {"execute-only code as data", {0x8e, 0xd8}, 0x30, vec::gp, 0x30},
    {"a null SS", {0x8e, 0xd0}, 0x00, vec::gp, 0},
    {"code as SS", {0x8e, 0xd0}, 0x18, vec::gp, 0x18},
    {"SS with RPL above CPL", {0x8e, 0xd0}, 0x13, vec::gp, 0x10},
    {"a null DS loads", {0x8e, 0xd8}, 0x00, 0xff, 0},
    {"readable code as DS loads", {0x8e, 0xd8}, 0x18, 0xff, 0},
    {"a data segment into FS", {0x8e, 0xe0}, 0x38, 0xff, 0},
};

TEST(Segments, LoadChecks) {
    for (const LoadCase& c : load_cases) {
        Guest g;
        g.protected_mode();
        write_gdt(g);
        g.state().gdtr = {gdt, 63};
        g.state().gpr[RAX] = c.selector;
        const Segment before = g.state().seg[c.bytes[1] == 0xd0   ? SS
                                             : c.bytes[1] == 0xe0 ? FS
                                                                  : DS];
        const StopReport r = g.step(c.bytes);
        const CpuState s = g.m().cpu();
        const unsigned seg = c.bytes[1] == 0xd0 ? SS : c.bytes[1] == 0xe0 ? FS : DS;
        if (c.vector == 0xff) {
            EXPECT_EQ(r.kind, StopKind::None) << c.what;
            EXPECT_EQ(s.seg[seg].selector, c.selector) << c.what;
            continue;
        }
        EXPECT_EQ(r.kind, StopKind::Fault) << c.what;
        EXPECT_EQ(r.vector, c.vector) << c.what;
        EXPECT_EQ(r.error_code, c.error) << c.what;
        EXPECT_EQ(s.seg[seg].selector, before.selector) << c.what;
        EXPECT_EQ(s.rip, code_at) << c.what;
    }
    // The hidden part comes from the descriptor.
    Guest g;
    g.protected_mode();
    write_gdt(g);
    g.state().gdtr = {gdt, 63};
    g.state().gpr[RAX] = 0x38;
    g.step({0x8e, 0xe0});
    const Segment fs = g.m().cpu().seg[FS];
    EXPECT_EQ(fs.base, 0x12345678u);
    EXPECT_EQ(fs.limit, 0xffffffffu);
    EXPECT_EQ(fs.attributes, 0xc093);
}

TEST(Segments, FarJumpChecks) {
    struct Case {
        uint16_t selector;
        uint8_t vector;
        uint32_t error;
    } cases[] = {
        {0x00, vec::gp, 0}, {0x10, vec::gp, 0x10}, {0x48, vec::gp, 0x48}, {0x20, vec::gp, 0x20}};
    for (const Case& c : cases) {
        Guest g;
        g.protected_mode();
        write_gdt(g);
        g.state().gdtr = {gdt, 63};
        const StopReport r =
            g.step({0xea, 0x00, 0x00, 0x10, 0x00, static_cast<uint8_t>(c.selector), 0x00});
        EXPECT_EQ(r.kind, StopKind::Fault) << c.selector;
        EXPECT_EQ(r.vector, c.vector) << c.selector;
        EXPECT_EQ(r.error_code, c.error) << c.selector;
        EXPECT_EQ(g.m().cpu().seg[CS].selector, 0x10) << c.selector;
    }
}

} // namespace
