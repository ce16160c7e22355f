// Images that install an IDT and take their own exceptions: each one's
// COM1 transcript (tests/vm/images/NAME.serial, which QEMU gives too, up
// to its departures named in test_interrupt_images.py) from the machine
// with the specialised forms and with the generic executors; a transcript
// that does not end with "done" ends in a triple fault; NAME.input, if
// there, is COM1's input and NAME.cmdline the command line. Then what a delivery leaves behind,
// step by step.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/image_boot.h"
#include "support/image_file.h"
#include "vm/loader/elf_symbols.h"
#include "vm/loader/start_info.h"

using namespace qvm;
using namespace vmtest;

namespace {

constexpr uint64_t BUDGET = 10'000'000'000; // of guest time: waits in hlt spend it
constexpr uint64_t RAM = 8u << 20;
// As the runner and QEMU have it: the start-info image prints its memory map.
constexpr uint64_t TRANSCRIPT_RAM = 128u << 20;
const std::string SOURCES = std::string(QUORVEL_SOURCE_DIR) + "/tests/vm/images/";
const std::string DONE = "done\n";

std::vector<std::string> transcripts() {
    std::vector<std::string> names;
    if (DIR* d = opendir(SOURCES.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string f = e->d_name;
            if (f.size() > 7 && f.compare(f.size() - 7, 7, ".serial") == 0)
                names.push_back(f.substr(0, f.size() - 7));
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t symbol(const Bytes& image, const char* name) {
    SymbolCell cell{};
    EXPECT_STREQ(find_symbol(image.data(), image.size(), name, cell), nullptr) << name;
    return cell.paddr;
}

TEST(Interrupts, ImagesWriteTheirTranscripts) {
    const std::vector<std::string> names = transcripts();
    ASSERT_GE(names.size(), 5u) << "no transcripts in " << SOURCES;
    for (const std::string& name : names) {
        const std::string want = read_text(SOURCES + name + ".serial");
        const bool halts = want.size() >= DONE.size() &&
                           want.compare(want.size() - DONE.size(), DONE.size(), DONE) == 0;
        for (const bool generic : {false, true}) {
            SCOPED_TRACE(name + (generic ? " (generic forms)" : ""));
            ImageBoot b(read_image(test_image(name)), TRANSCRIPT_RAM);
            b.m->use_generic_forms(generic);
            const std::string cmdline = read_text(SOURCES + name + ".cmdline");
            EXPECT_STREQ(set_command_line(*b.m, cmdline.c_str()), nullptr);
            const std::string input = read_text(SOURCES + name + ".input");
            EXPECT_EQ(
                b.ports->receive(reinterpret_cast<const uint8_t*>(input.data()), input.size()),
                input.size());
            const StopReport r = b.run(BUDGET);
            EXPECT_EQ(r.kind, halts ? StopKind::Halted : StopKind::TripleFault);
            EXPECT_EQ(b.serial, want);
        }
    }
}

// The triple fault's report is the exception that delivering #DF raised,
// at the instruction that started it all, which did not retire.
TEST(Interrupts, TripleFaultReport) {
    const Bytes image = read_image(test_image("triple_fault"));
    ImageBoot b(image, RAM);
    const StopReport r = b.run(BUDGET);
    ASSERT_EQ(r.kind, StopKind::TripleFault);
    EXPECT_EQ(r.vector, vec::gp);
    EXPECT_TRUE(r.has_error_code);
    EXPECT_EQ(r.error_code, 8u * 8 + 2 + 1); // #DF's gate, the IDT bit, EXT
    EXPECT_EQ(r.rip, symbol(image, "fault_here"));
    ASSERT_EQ(r.byte_count, 1);
    EXPECT_EQ(r.bytes[0], 0xCC);
    char text[160], want[160];
    format_stop(r, text, sizeof text);
    snprintf(want, sizeof want,
             "triple fault after #GP (general protection) error 0x43 at rip 0x%llx, bytes cc",
             static_cast<unsigned long long>(r.rip));
    EXPECT_STREQ(text, want);
    EXPECT_EQ(b.m->cpu().rip, r.rip);
}

// An opcode outside the decoder's table is the machine's limit, not the
// guest's #UD: it stops the run even though the IDT would take it.
TEST(Interrupts, RefusedOpcodeStopsWithAnIdt) {
    const Bytes image = read_image(test_image("refused_with_idt"));
    ImageBoot b(image, RAM);
    const StopReport r = b.run(BUDGET);
    ASSERT_EQ(r.kind, StopKind::Fault);
    EXPECT_EQ(r.vector, vec::ud);
    EXPECT_EQ(r.rip, symbol(image, "fault_here"));
    EXPECT_EQ(b.serial.substr(0, 3), "UD "); // ud2 itself went to the handler
}

// One step over a faulting instruction delivers it: the handler is next,
// nothing retired, the frame on the IST stack and CR2 as the push that
// faulted left it. Running on from there reaches the same end.
TEST(Interrupts, StepDeliversAndRetiresNothing) {
    const Bytes image = read_image(test_image("double_fault"));
    ImageBoot b(image, RAM);
    const uint64_t at = symbol(image, "fault_here");
    for (int n = 0; n < 100000 && b.m->cpu().rip != at; ++n)
        ASSERT_EQ(b.m->step().kind, StopKind::None);
    ASSERT_EQ(b.m->cpu().rip, at);
    const uint64_t retired = b.m->instructions();
    const CpuState before = b.m->cpu();
    EXPECT_EQ(b.m->step().kind, StopKind::None);
    const CpuState s = b.m->cpu();
    EXPECT_EQ(s.rip, symbol(image, "df_last"));
    EXPECT_EQ(b.m->instructions(), retired);
    EXPECT_EQ(s.cr2, before.gpr[RSP] - 8); // the first push of #PF's frame
    const uint64_t ist = symbol(image, "df_stack") + 1024 - 8;
    EXPECT_EQ(s.gpr[RSP], (ist & ~15ull) - 6 * 8);
    const uint64_t frame = s.gpr[RSP];
    EXPECT_EQ(get64(&b.ram[frame]), 0u);     // #DF's error code
    EXPECT_EQ(get64(&b.ram[frame + 8]), at); // RIP: the load that faulted
    EXPECT_EQ(get64(&b.ram[frame + 32]), before.gpr[RSP]);
    EXPECT_EQ(s.rflags & rflags::if_, 0u);
    EXPECT_EQ(s.seg[SS].selector, 0u); // an IST stack comes with the null SS
    EXPECT_EQ(get64(&b.ram[frame + 40]), before.seg[SS].selector);
    EXPECT_EQ(b.run(BUDGET).kind, StopKind::Halted);
}

} // namespace
