// System instructions: cpuid's model, rdtsc as the instruction count,
// MSRs (known ones kept, others #GP), privileged instructions at CPL 3,
// port I/O without devices, hlt.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "support/guest.h"
#include "vm/cpu/cpuid.h"

namespace {

using namespace qvm;
using qvm_test::code_at;
using qvm_test::Guest;

TEST(System, CpuidModel) {
    Guest g;
    g.long_mode();
    g.code({0x31, 0xc0, 0x0f, 0xa2, 0xf4}); // xor eax,eax; cpuid; hlt
    ASSERT_EQ(g.run().kind, StopKind::Halted);
    const CpuState& s = g.state();
    char vendor[13] = {};
    // The vendor string comes in EBX, EDX, ECX order; each copy takes a register's low four bytes,
    // and the zeroed 13th byte ends the string.
    memcpy(vendor, &s.gpr[RBX], 4);
    memcpy(vendor + 4, &s.gpr[RDX], 4);
    memcpy(vendor + 8, &s.gpr[RCX], 4);
    EXPECT_STREQ(vendor, "QuorvelVMcpu");
    const CpuidResult ext = cpuid_leaf(0x80000001, 0);
    EXPECT_TRUE(ext.edx & (1u << 29)) << "long mode";
    EXPECT_TRUE(ext.edx & (1u << 20)) << "NX";
    EXPECT_TRUE(ext.edx & (1u << 26)) << "1 GiB pages";
    EXPECT_TRUE(ext.ecx & (1u << 5)) << "lzcnt";
    const CpuidResult one = cpuid_leaf(1, 0);
    EXPECT_TRUE(one.ecx & (1u << 23)) << "popcnt";
    EXPECT_TRUE(one.ecx & (1u << 13)) << "cmpxchg16b";
    EXPECT_FALSE(one.edx & (1u << 0)) << "no x87";
    // The mask covers bits 25 and 26, so either one being set fails the check.
    EXPECT_FALSE(one.edx & (3u << 25)) << "no SSE/SSE2";
    EXPECT_FALSE(one.ecx & 1u) << "no SSE3";
    EXPECT_EQ(cpuid_leaf(0x12345, 0).eax, 0u);
}

// rdtsc reads the instructions retired before it, wherever it falls in a
// block and however the run is sliced.
TEST(System, RdtscCountsInstructions) {
    for (uint64_t slice : {1ull, 3ull, 1000ull}) {
        Guest g;
        g.long_mode();
        // Three nops retire before the first rdtsc, which therefore reads 3; mov rbx,rax saves it.
        // That rdtsc, the mov and one more nop make 6 for the second, and the second rdtsc and the
        // hlt bring the total to 8.
        g.code({0x90, 0x90, 0x90, 0x0f, 0x31, 0x48, 0x89, 0xc3, 0x90, 0x0f, 0x31, 0xf4});
        // The loop calls the machine directly, not Guest::run, so the state has to be loaded here
        // and the results read from g.m().cpu().
        g.apply();
        StopReport r{};
        for (int i = 0; i < 100 && r.kind != StopKind::Halted; ++i) r = g.m().run(slice);
        ASSERT_EQ(r.kind, StopKind::Halted) << slice;
        EXPECT_EQ(g.m().cpu().gpr[RBX], 3u) << slice;
        EXPECT_EQ(g.m().cpu().gpr[RAX], 6u) << slice;
        EXPECT_EQ(g.m().instructions(), 8u) << slice;
    }
}

TEST(System, Msrs) {
    struct Case {
        uint32_t index;
        uint64_t value;
        bool known;
    } cases[] = {{msr::fs_base, 0x1234567890, true},
                 {msr::gs_base, 0xffff800000000000, true},
                 {msr::kernel_gs_base, 0x42, true},
                 {msr::pat, 0x0007040600070406, true},
                 {msr::star, 0x0023001000000000, true},
                 {msr::star + 1, 0xffffffff81000000, true}, // LSTAR
                 {msr::star + 1, 0x0000800000000000, false},
                 {msr::sfmask, 0x47700, true},
                 {msr::apic_base, apic_base_at_reset, true},
                 {msr::apic_base, 0, false}, // the local APIC neither moves nor goes
                 {0xdeadbeef, 0, false},
                 {msr::fs_base, 0x0000800000000000, false}};
    for (const Case& c : cases) {
        Guest g;
        g.long_mode();
        g.state().gpr[RCX] = c.index;
        g.state().gpr[RAX] = c.value & 0xffffffff;
        g.state().gpr[RDX] = c.value >> 32;
        // wrmsr; xor eax,eax; xor edx,edx; rdmsr; hlt
        g.code({0x0f, 0x30, 0x31, 0xc0, 0x31, 0xd2, 0x0f, 0x32, 0xf4});
        const StopReport r = g.run();
        if (!c.known) {
            EXPECT_EQ(r.kind, StopKind::Fault) << std::hex << c.index;
            EXPECT_EQ(r.vector, vec::gp) << std::hex << c.index;
            EXPECT_EQ(r.rip, code_at) << std::hex << c.index;
            continue;
        }
        ASSERT_EQ(r.kind, StopKind::Halted) << std::hex << c.index;
        EXPECT_EQ((g.state().gpr[RDX] << 32) | g.state().gpr[RAX], c.value) << std::hex << c.index;
    }
    // EFER: LMA is read-only, LME cannot change with paging on.
    Guest g;
    g.long_mode();
    g.state().gpr[RCX] = msr::efer;
    g.state().gpr[RAX] = efer::lme | efer::lma | efer::nxe;
    g.code({0x0f, 0x30, 0x0f, 0x32, 0xf4});
    ASSERT_EQ(g.run().kind, StopKind::Halted);
    EXPECT_EQ(g.state().gpr[RAX], efer::lme | efer::lma | efer::nxe);
    g.state().gpr[RAX] = efer::nxe;
    g.state().rip = code_at;
    const StopReport r = g.run();
    EXPECT_EQ(r.kind, StopKind::Fault);
    EXPECT_EQ(r.vector, vec::gp);
}

// The debug registers keep what is written, DR4 and DR5 being DR6 and DR7
// with their fixed bits; DR7's upper half is reserved. lldt takes the null
// selector; another is refused (no LDT is modelled).
TEST(System, DebugRegistersAndTheLdt) {
    Guest g;
    g.long_mode();
    g.state().gpr[RAX] = 0x1;
    // mov dr7, rax; mov rbx, dr5; mov rcx, dr6; xor eax, eax; lldt ax; sldt edx; hlt
    g.code({0x0f, 0x23, 0xf8, 0x0f, 0x21, 0xeb, 0x0f, 0x21, 0xf1, 0x31, 0xc0, 0x0f, 0x00, 0xd0,
            0x0f, 0x00, 0xc2, 0xf4});
    g.state().gpr[RDX] = 0x1234;
    ASSERT_EQ(g.run().kind, StopKind::Halted);
    EXPECT_EQ(g.state().gpr[RBX], 0x401u);
    EXPECT_EQ(g.state().gpr[RCX], dr6_at_reset);
    EXPECT_EQ(g.state().gpr[RDX], 0u);
    for (const uint64_t rax : {uint64_t{1} << 32, uint64_t{0x18}}) {
        Guest bad;
        bad.long_mode();
        bad.state().gpr[RAX] = rax;
        // mov dr7, rax / lldt ax
        if (rax >> 32)
            bad.code({0x0f, 0x23, 0xf8, 0xf4});
        else
            bad.code({0x0f, 0x00, 0xd0, 0xf4});
        const StopReport r = bad.run();
        EXPECT_EQ(r.kind, StopKind::Fault);
        EXPECT_EQ(r.vector, (rax >> 32) ? vec::gp : vec::ud);
    }
}

TEST(System, PrivilegedAtCpl3) {
    const std::vector<std::vector<uint8_t>> privileged = {
        {0xf4},             // hlt
        {0xfa},             // cli (IOPL 0)
        {0xe6, 0x80},       // out 0x80, al
        {0x0f, 0x22, 0xd8}, // mov cr3, rax
        {0x0f, 0x20, 0xc0}, // mov rax, cr0
        {0x0f, 0x32},       // rdmsr
        {0x0f, 0x01, 0x10}, // lgdt [rax]
        {0x0f, 0x01, 0x38}, // invlpg [rax]
    };
    for (const auto& bytes : privileged) {
        Guest g;
        g.long_mode();
        CpuState& s = g.state();
        // Selector 0x2b has 3 in its low two bits, and the DPL in the attributes is raised to
        // match.
        s.seg[CS].selector = 0x2b;
        s.seg[CS].attributes |= 3 << seg_attr::dpl_shift;
        s.seg[SS].selector = 0x33;
        s.seg[SS].attributes |= 3 << seg_attr::dpl_shift;
        // lgdt and invlpg take their address from RAX; data_at is mapped and user-accessible, so
        // the #GP has to come from the privilege check, not from the address.
        s.gpr[RAX] = qvm_test::data_at;
        const StopReport r = g.step(bytes);
        EXPECT_EQ(r.kind, StopKind::Fault) << int(bytes[0]);
        EXPECT_EQ(r.vector, vec::gp) << int(bytes[0]);
        EXPECT_EQ(r.error_code, 0u) << int(bytes[0]);
    }
}

TEST(System, PortsWithoutDevicesAndHlt) {
    Guest g;
    g.long_mode();
    // The pattern shows which bits each width of in leaves alone: the empty ports read as all
    // ones, so al changes only the low byte (56ff at the end) and ax the low two (ffff).
    g.state().gpr[RAX] = 0x1234567812345678;
    g.state().gpr[RDX] = 0x3f8;
    // in al, 0x60; in ax, dx (with 66); in eax, dx; out dx, al; hlt
    g.code({0xe4, 0x60, 0x48, 0x89, 0xc3, 0x66, 0xed, 0x48, 0x89, 0xc6, 0xed, 0xee, 0xf4});
    const StopReport r = g.run();
    EXPECT_EQ(r.kind, StopKind::Halted);
    // The code is 13 bytes long with the hlt last, hence 0x10000d in the text below.
    EXPECT_EQ(r.rip, code_at + 13) << "hlt reports the next instruction";
    EXPECT_EQ(g.state().gpr[RBX], 0x12345678123456ffu);
    EXPECT_EQ(g.state().gpr[RSI], 0x123456781234ffffu);
    EXPECT_EQ(g.state().gpr[RAX], 0xffffffffu) << "a 32-bit in clears the upper half";
    char line[128];
    format_stop(r, line, sizeof line);
    EXPECT_EQ(std::string(line), "halted (hlt with interrupts off) at rip 0x10000d");
}

} // namespace
