// The machine against unicorn where the host cannot run the code: every form
// of the table that is valid outside 64-bit mode, in 32-bit protected mode;
// the switch from the PVH entry state to long mode, instruction by
// instruction; and the accessed and dirty bits that paging leaves behind.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tests/vm/diff/compare.h"
#include "tests/vm/diff/forms.h"
#include "tests/vm/diff/guest.h"
#include "tests/vm/diff/states.h"
#include "tests/vm/diff/unicorn_side.h"

namespace qvmdiff {
namespace {

constexpr unsigned kStatesPerForm = 200;
constexpr int kFailuresShown = 3;

// Unicorn runs a repeated string instruction one iteration per step.
bool step_whole(Unicorn& uc) {
    const uint64_t start = uc.get().rip;
    for (int i = 0; i < 0x10000; ++i) {
        if (!uc.step()) return false;
        if (uc.get().rip != start) break;
    }
    return true;
}

Regs narrowed(const Regs& r) {
    Regs n = r;
    for (int i = 0; i < 16; ++i) n.gpr[i] = i < 8 ? r.gpr[i] & 0xffffffff : 0;
    return n;
}

TEST(UnicornDiff, ProtectedModeForms) {
    Unicorn uc;
    if (!uc.ok()) GTEST_SKIP() << uc.why();
    Guest guest;
    guest.set_protected_mode(true);
    static Input in;
    static uint8_t uc_scratch[kScratchBytes];
    for (size_t k = 0; k < form_count(); ++k) {
        const Form& f = forms()[k];
        if (f.long_only) continue;
        guest.load(f.bytes, f.len());
        uint8_t code[0x400];
        memset(code, 0xcc, sizeof code);
        memcpy(code, f.bytes, f.len());
        uc.write(kInsn, code, sizeof code);
        Rng rng(seed_of(f.name) ^ 32);
        int failures = 0;
        for (unsigned i = 0; i < kStatesPerForm && failures < kFailuresShown; ++i) {
            make_input(f, rng, &in);
            in.regs = narrowed(in.regs);
            bool skip = false;
            const uint64_t undefined = undefined_flags(f, in.regs, &skip);
            if (skip) continue;

            uc.write(kScratch, in.scratch, kScratchBytes);
            uc.set(in.regs, kInsn);
            std::string d;
            if (!step_whole(uc)) {
                d = std::string("  unicorn refused: ") + uc.why() + "\n";
            } else {
                const SysRegs u = uc.get();
                uc.read(kScratch, uc_scratch, kScratchBytes);
                qvm::StopReport stop{};
                Outcome vm{};
                vm.regs = guest.run(in.regs, in.scratch, &vm.rip, &stop);
                vm.scratch = guest.scratch();
                if (stop.kind != qvm::StopKind::None) {
                    char why[256];
                    qvm::format_stop(stop, why, sizeof why);
                    d = std::string("  the machine stopped: ") + why + "\n";
                } else {
                    d = differences(Outcome{u.regs, u.rip, uc_scratch}, vm, undefined);
                }
            }
            if (!d.empty()) {
                ++failures;
                ADD_FAILURE() << describe(f, in.regs, "unicorn", "machine") << "  32-bit state "
                              << i << "\n"
                              << d;
            }
        }
    }
}

// The PVH entry's way into long mode, then loads and stores through each
// page size (and a page mapped elsewhere than its own address), a TLB flush
// and a reload of CR3. Placed at kSwitchBase in both memories.
constexpr uint64_t kSwitchBase = 0x100000;
constexpr uint64_t kPml4 = 0x20000, kPdpt = 0x21000, kPd = 0x22000, kPt = 0x23000;
extern "C" const uint8_t qvmdiff_switch[], qvmdiff_switch_hlt[], qvmdiff_switch_end[];
asm(R"(
.pushsection .rodata.qvmdiff_switch,"a"
.intel_syntax noprefix
.set SWITCH_BASE, 0x100000
.code32
qvmdiff_switch:
    lgdt [SWITCH_BASE + (sw_gdtr - qvmdiff_switch)]
    mov eax, cr4
    or eax, 0x20
    mov cr4, eax
    mov eax, 0x20000
    mov cr3, eax
    mov ecx, 0xc0000080
    rdmsr
    or eax, 0x100
    wrmsr
    mov eax, cr0
    or eax, 0x80000000
    mov cr0, eax
    .byte 0xea
    .long SWITCH_BASE + (sw_long - qvmdiff_switch)
    .word 0x08
.code64
sw_long:
    mov eax, 0x10
    mov ds, eax
    mov es, eax
    mov ss, eax
    mov rsp, 0x90000
    movabs rax, 0x1122334455667788
    mov qword ptr [0x5008], rax
    mov rbx, qword ptr [0x200010]
    mov dword ptr [0x400020], ebx
    mov rcx, qword ptr [0x40000100]
    mov qword ptr [0x40001000], rcx
    push rax
    pop rdx
    invlpg [0x5000]
    mov rsi, qword ptr [0x5008]
    mov rax, cr3
    mov cr3, rax
    mov rdi, qword ptr [0x5008]
    add rdi, rsi
qvmdiff_switch_hlt:
    hlt
.p2align 3
sw_gdt:
    .quad 0, 0x00af9a000000ffff, 0x00cf92000000ffff
sw_gdtr:
    .word 23
    .long SWITCH_BASE + (sw_gdt - qvmdiff_switch)
qvmdiff_switch_end:
.att_syntax prefix
.popsection
)");

// Page tables with a 4 KiB table for the low 2 MiB (one page, 0x5000,
// mapped to 0x7000), 2 MiB pages at 2 MiB (identity) and 4 MiB (to 16 MiB),
// and a 1 GiB page at 1 GiB mapped to 0.
void write_switch_tables(uint8_t* ram) {
    auto put = [&](uint64_t at, uint64_t v) { memcpy(ram + at, &v, 8); };
    constexpr uint64_t p = 1, w = 2, ps = 0x80;
    memset(ram + kPml4, 0, 0x4000);
    put(kPml4, kPdpt | p | w);
    put(kPdpt, kPd | p | w);
    put(kPdpt + 8, 0 | p | w | ps);
    put(kPd, kPt | p | w);
    put(kPd + 8, 0x200000 | p | w | ps);
    put(kPd + 16, 0x1000000 | p | w | ps);
    for (uint64_t i = 0; i < 512; ++i) put(kPt + 8 * i, (i << 12) | p | w);
    put(kPt + 8 * 5, 0x7000 | p | w);
}

std::string sys_differences(const SysRegs& u, const qvm::CpuState& m) {
    Regs mr;
    mr.rflags = m.rflags;
    memcpy(mr.gpr, m.gpr, sizeof mr.gpr);
    static uint8_t none[kScratchBytes];
    std::string d = differences(Outcome{u.regs, u.rip, none}, Outcome{mr, m.rip, none}, 0);
    const char* names[] = {"cr0", "cr3", "cr4", "efer"};
    const uint64_t want[] = {u.cr0, u.cr3, u.cr4, u.efer}, got[] = {m.cr0, m.cr3, m.cr4, m.efer};
    for (int i = 0; i < 4; ++i)
        if (want[i] != got[i])
            d += std::string("  ") + names[i] + ": want " + std::to_string(want[i]) + " got " +
                 std::to_string(got[i]) + "\n";
    for (int i = 0; i < 6; ++i)
        if (u.sel[i] != m.seg[i].selector)
            d += "  selector " + std::to_string(i) + ": want " + std::to_string(u.sel[i]) +
                 " got " + std::to_string(m.seg[i].selector) + "\n";
    return d;
}

TEST(UnicornDiff, SwitchToLongModeAndPaging) {
    Unicorn uc;
    if (!uc.ok()) GTEST_SKIP() << uc.why();
    Guest guest;
    uint8_t* ram = guest.ram();
    const size_t len = static_cast<size_t>(qvmdiff_switch_end - qvmdiff_switch);
    write_switch_tables(ram);
    memcpy(ram + kSwitchBase, qvmdiff_switch, len);
    // Recognisable data wherever the program reads.
    for (uint64_t a : {0x7000ull, 0x200000ull, 0x1000000ull, 0x0ull + 0x100})
        for (uint64_t i = 0; i < 0x40; ++i) ram[a + i] = static_cast<uint8_t>(a >> 12 ^ i * 7);
    uc.write(0, ram, 0x2000000);
    guest.machine().ram_written(0, 0x2000000);

    Regs start{};
    start.rflags = 0x2;
    start.gpr[qvm::RBX] = 0x336ec578; // whatever the loader left
    uc.set(start, kSwitchBase);
    qvm::CpuState s = Guest::protected_mode_state(start);
    s.rip = kSwitchBase;
    guest.machine().set_cpu(s);

    const uint64_t hlt = kSwitchBase + static_cast<uint64_t>(qvmdiff_switch_hlt - qvmdiff_switch);
    for (int n = 0; n < 64; ++n) {
        const SysRegs before = uc.get();
        if (before.rip == hlt) break;
        ASSERT_TRUE(uc.step()) << "unicorn: " << uc.why() << " at " << before.rip;
        const qvm::StopReport stop = guest.machine().step();
        char why[256];
        qvm::format_stop(stop, why, sizeof why);
        ASSERT_EQ(stop.kind, qvm::StopKind::None) << "the machine stopped: " << why;
        const std::string d = sys_differences(uc.get(), guest.machine().cpu());
        ASSERT_TRUE(d.empty()) << "after the instruction at " << std::hex << before.rip << ":\n"
                               << d;
    }
    ASSERT_EQ(uc.get().rip, hlt);

    // Accessed and dirty bits in every level, the GDT's accessed bits, the
    // stores through each mapping.
    static uint8_t want[0x2000000];
    uc.read(0, want, sizeof want);
    int shown = 0;
    for (uint64_t a = 0; a < sizeof want && shown < 16; ++a) {
        if (want[a] == ram[a]) continue;
        ++shown;
        ADD_FAILURE() << "memory " << std::hex << a << ": unicorn " << int{want[a]}
                      << " machine " << int{ram[a]};
    }
}

} // namespace
} // namespace qvmdiff
