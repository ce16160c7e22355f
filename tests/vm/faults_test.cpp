// Small images that each stop on one instruction: the report names the
// exception, the instruction's address and bytes, the error code and CR2,
// and the processor is left at that instruction, as a precise fault leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/image_file.h"
#include "vm/loader/elf_symbols.h"
#include "vm/loader/pvh.h"
#include "vm/machine.h"

using namespace qvm;
using namespace vmtest;

namespace {

constexpr uint64_t BUDGET = 10000;

struct Booted {
    Bytes image, ram;
    Machine m;
    uint64_t fault_here = 0;

    Booted(const std::string& name, uint64_t ram_bytes)
        : image(read_image(test_image(name))), ram(ram_bytes), m(ram.data(), ram_bytes) {
        EXPECT_STREQ(load_pvh(m, image.data(), image.size()), nullptr);
        fault_here = symbol("fault_here");
    }
    uint64_t symbol(const char* name) const {
        SymbolCell cell{};
        EXPECT_STREQ(find_symbol(image.data(), image.size(), name, cell), nullptr) << name;
        return cell.paddr;
    }
};

struct Case {
    const char* image;
    StopKind kind;
    uint8_t vector;
    int error_code; // -1: the exception has none
    uint64_t cr2;
    Bytes bytes;
    bool whole; // the bytes are the whole instruction (it decodes)
};

const Case CASES[] = {
    {"ud2", StopKind::Fault, 6, -1, 0, {0x0F, 0x0B}, true},
    {"unknown_opcode", StopKind::Fault, 6, -1, 0, {0x0F, 0x04}, false},
    {"unimplemented", StopKind::Fault, 6, -1, 0, {0xD9, 0xE8}, false},
    {"divide_error", StopKind::Fault, 0, -1, 0, {0xF7, 0xF1}, true},
    {"divide_overflow", StopKind::Fault, 0, -1, 0, {0x48, 0xF7, 0xF9}, true},
    {"page_fault_read", StopKind::Fault, 14, 0, 0x40000000, {0x8B, 0x03}, true},
    {"page_fault_write", StopKind::Fault, 14, 2, 0x200000, {0x48, 0x89, 0x47, 0xFC}, true},
    {"non_canonical", StopKind::Fault, 13, 0, 0, {0x8B, 0x03}, true},
    {"bad_selector", StopKind::Fault, 13, 0x18, 0, {0x8E, 0xD8}, true},
};

TEST(Faults, EachStopsWithItsReport) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.image);
        Booted b(c.image, 8u << 20);
        const CpuState entry = b.m.cpu();
        const StopReport r = b.m.run(BUDGET);
        ASSERT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.vector, c.vector);
        EXPECT_EQ(r.rip, b.fault_here);
        EXPECT_EQ(r.has_error_code, c.error_code >= 0);
        if (c.error_code >= 0) {
            EXPECT_EQ(r.error_code, static_cast<uint32_t>(c.error_code));
        }
        if (c.vector == 14) {
            EXPECT_EQ(r.cr2, c.cr2);
        }
        // An instruction the decoder does not know has no known length: the
        // report shows at least its first byte, and only bytes of it.
        const size_t shown = c.whole ? c.bytes.size() : std::min<size_t>(r.byte_count, 2);
        ASSERT_GE(r.byte_count, 1);
        if (c.whole) {
            EXPECT_EQ(r.byte_count, c.bytes.size());
        }
        EXPECT_EQ(Bytes(r.bytes, r.bytes + shown), Bytes(c.bytes.begin(), c.bytes.begin() + shown));
        // Precise: RIP at the instruction, which did not retire.
        const CpuState s = b.m.cpu();
        EXPECT_EQ(s.rip, b.fault_here);
        if (c.vector == 14) {
            EXPECT_EQ(s.cr2, c.cr2);
        }
        EXPECT_NE(s.rip, entry.rip);
        // Running on repeats the same stop without retiring anything.
        const uint64_t retired = b.m.instructions();
        const StopReport again = b.m.run(BUDGET);
        EXPECT_EQ(again.kind, r.kind);
        EXPECT_EQ(again.rip, r.rip);
        EXPECT_EQ(b.m.instructions(), retired);
    }
}

TEST(Faults, FaultingInstructionsChangeNothing) {
    Booted div("divide_error", 8u << 20);
    div.m.run(BUDGET);
    EXPECT_EQ(div.m.cpu().gpr[RAX], 7u);
    EXPECT_EQ(div.m.cpu().gpr[RDX], 0u);

    Booted store("page_fault_write", 8u << 20);
    store.m.run(BUDGET);
    for (uint64_t a = 0x1FFFFC; a < 0x200000; ++a) EXPECT_EQ(store.ram[a], 0) << std::hex << a;
}

// hlt ends the run; the second image first reloads every selector of the
// entry from the GDT the loader left in RAM, which must hold them.
TEST(Faults, HltWithInterruptsOffHalts) {
    for (const char* image : {"halt", "entry_selectors"}) {
        SCOPED_TRACE(image);
        Booted b(image, 8u << 20);
        const StopReport r = b.m.run(BUDGET);
        EXPECT_EQ(r.kind, StopKind::Halted);
        EXPECT_EQ(r.rip, b.fault_here); // the instruction after hlt
    }
}

// Outside RAM, reads give all-ones and writes are dropped and counted.
TEST(Faults, AccessesOutsideRam) {
    Booted b("outside_ram", 4u << 20);
    const StopReport r = b.m.run(BUDGET);
    ASSERT_EQ(r.kind, StopKind::Halted);
    const uint64_t read_back = b.symbol("read_back");
    EXPECT_EQ(get32(&b.ram[read_back]), 0xFFFFFFFFu);
    EXPECT_EQ(b.m.dropped_writes(), 1u);
}

} // namespace
