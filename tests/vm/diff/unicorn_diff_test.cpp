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

// Forms unicorn 2.0 does not run: its processor models have no popcnt (and
// choosing another model changes nothing it reports). They are compared
// with the host processor only.
bool unicorn_lacks(const Form& f) {
    return strncmp(f.name, "popcnt_", 7) == 0;
}

// Unicorn runs a repeated string instruction one iteration per step.
bool step_whole(Unicorn& uc) {
    const uint64_t start = uc.get().rip;
    for (int i = 0; i < 0x10000; ++i) {
        if (!uc.step()) return false;
        if (uc.get().rip != start) break;
    }
    return true;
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
        if (f.modes == Modes::LongOnly || unicorn_lacks(f)) continue;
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

// Loads and stores through 4 KiB and 2 MiB pages, the stack, invlpg and a
// CR3 reload, FS and GS bases set by wrmsr and exchanged by swapgs, sgdt, in
// 64-bit mode, then the accessed and dirty bits left in every level. Placed at kPagingBase in both
// memories. Where unicorn 2.0 differs from the processor it stands for, the program stays out of
// the way:
//  - no 1 GiB pages (its models do not report them; a PDPTE with PS faults);
//  - stores through a page mapped elsewhere than its own address land at the
//    linear address (the walk sets the entry's bits, the data goes astray);
//  - descriptor loads do not set the accessed bit of the page holding the
//    GDT (the processor walks for those reads like for any other).
// The switch into long mode and segment loads are compared with QEMU itself
// (tests/vm/test_qemu_step.py).
constexpr uint64_t kPagingBase = 0x100000;
constexpr uint64_t kPml4 = 0x20000, kPdpt = 0x21000, kPd = 0x22000, kPt = 0x23000;
extern "C" const uint8_t qvmdiff_paging[], qvmdiff_paging_hlt[], qvmdiff_paging_end[];
asm(R"(
.pushsection .rodata.qvmdiff_paging,"a"
.intel_syntax noprefix
qvmdiff_paging:
    mov rsp, 0x90000
    movabs rax, 0x1122334455667788
    mov qword ptr [0x5008], rax
    mov rbx, qword ptr [0x200010]
    mov dword ptr [0x400020], ebx
    mov rcx, qword ptr [0x400100]
    mov qword ptr [0x201000], rcx
    push rax
    pop rdx
    invlpg [0x5000]
    mov rsi, qword ptr [0x5008]
    mov rax, cr3
    mov cr3, rax
    mov rdi, qword ptr [0x5008]
    add rdi, rsi
    mov ecx, 0xc0000100
    mov eax, 0x5000
    xor edx, edx
    wrmsr
    mov r8, qword ptr fs:[0x8]
    mov ecx, 0xc0000101
    mov eax, 0x200000
    wrmsr
    mov qword ptr gs:[0x18], r8
    mov ecx, 0xc0000102
    mov eax, 0x400000
    wrmsr
    swapgs
    mov r9, qword ptr gs:[0x20]
    swapgs
    mov ecx, 0xc0000101
    rdmsr
    sgdt [0x5100]
qvmdiff_paging_hlt:
    hlt
qvmdiff_paging_end:
.att_syntax prefix
.popsection
)");

// Identity-mapped page tables: a 4 KiB table for the low 2 MiB, 2 MiB
// pages above it.
void write_paging_tables(uint8_t* ram) {
    auto put = [&](uint64_t at, uint64_t v) { memcpy(ram + at, &v, 8); };
    constexpr uint64_t p = 1, w = 2, ps = 0x80;
    memset(ram + kPml4, 0, 0x4000);
    put(kPml4, kPdpt | p | w);
    put(kPdpt, kPd | p | w);
    put(kPd, kPt | p | w);
    for (uint64_t i = 1; i < 16; ++i) put(kPd + 8 * i, (i << 21) | p | w | ps);
    for (uint64_t i = 0; i < 512; ++i) put(kPt + 8 * i, (i << 12) | p | w);
}

// The selectors are not compared: no instruction here loads one, and each
// side starts with its own (unicorn with null selectors).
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
    return d;
}

TEST(UnicornDiff, PagingAccessedAndDirtyBits) {
    Unicorn uc(true);
    if (!uc.ok()) GTEST_SKIP() << uc.why();
    Guest guest;
    uint8_t* ram = guest.ram();
    const size_t len = static_cast<size_t>(qvmdiff_paging_end - qvmdiff_paging);
    write_paging_tables(ram);
    memcpy(ram + kPagingBase, qvmdiff_paging, len);
    // Recognisable data wherever the program reads.
    for (uint64_t a : {0x5000ull, 0x200000ull, 0x400000ull})
        for (uint64_t i = 0; i < 0x40; ++i) ram[a + i] = static_cast<uint8_t>(a >> 12 ^ i * 7);
    uc.write(0, ram, kGuestRamBytes);
    guest.machine().ram_written(0, kGuestRamBytes);

    Regs start{};
    start.rflags = 0x2;
    uc.set(start, kPagingBase);
    uc.enable_paging(kPml4);
    qvm::CpuState s = Guest::long_mode_state(start);
    s.rip = kPagingBase;
    s.cr3 = kPml4;
    s.cr0 = uc.get().cr0; // unicorn's own choice of MP/NE/WP
    guest.machine().set_cpu(s);
    const std::string at_start = sys_differences(uc.get(), guest.machine().cpu());
    ASSERT_TRUE(at_start.empty()) << at_start;

    const uint64_t hlt = kPagingBase + static_cast<uint64_t>(qvmdiff_paging_hlt - qvmdiff_paging);
    for (int n = 0; n < 64; ++n) {
        const SysRegs before = uc.get();
        if (before.rip == hlt) break;
        ASSERT_TRUE(uc.step()) << "unicorn: " << uc.why() << " at " << std::hex << before.rip;
        const qvm::StopReport stop = guest.machine().step();
        char why[256];
        qvm::format_stop(stop, why, sizeof why);
        ASSERT_EQ(stop.kind, qvm::StopKind::None) << "the machine stopped: " << why;
        const std::string d = sys_differences(uc.get(), guest.machine().cpu());
        ASSERT_TRUE(d.empty()) << "after the instruction at " << std::hex << before.rip << ":\n"
                               << d;
    }
    ASSERT_EQ(uc.get().rip, hlt);

    // Both sides could agree on setting nothing: the bits the walks must set.
    auto entry = [&](uint64_t at) {
        uint64_t v;
        memcpy(&v, ram + at, 8);
        return v & 0x60;
    };
    constexpr uint64_t accessed = 0x20, dirty = 0x40;
    EXPECT_EQ(entry(kPml4), accessed);
    EXPECT_EQ(entry(kPdpt), accessed);
    EXPECT_EQ(entry(kPd), accessed);                 // a table: never dirty
    EXPECT_EQ(entry(kPt + 8 * 5), accessed | dirty); // 0x5008 written
    EXPECT_EQ(entry(kPt + 8 * 0x100), accessed);     // the code, fetched only
    EXPECT_EQ(entry(kPd + 8 * 1), accessed | dirty); // 0x201000 written
    EXPECT_EQ(entry(kPd + 8 * 2), accessed | dirty); // 0x400020 written
    EXPECT_EQ(entry(kPd + 8 * 3), 0u);               // never touched

    // Accessed and dirty bits in every level, the stores through each page.
    static uint8_t want[kGuestRamBytes];
    uc.read(0, want, sizeof want);
    int shown = 0;
    for (uint64_t a = 0; a < sizeof want && shown < 16; ++a) {
        if (want[a] == ram[a]) continue;
        ++shown;
        ADD_FAILURE() << "memory " << std::hex << a << ": unicorn " << int{want[a]} << " machine "
                      << int{ram[a]};
    }
}

} // namespace
} // namespace qvmdiff
