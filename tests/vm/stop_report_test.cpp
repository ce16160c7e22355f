// The stop report in words: every kind, the #PF address, the bytes, and the
// bounded output (truncated, NUL-terminated, full length returned).
#include <gtest/gtest.h>

#include <string.h>

#include "vm/cpu/faults.h"

namespace {

using qvm::StopKind;
using qvm::StopReport;

// Value-initialising leaves the error-code flag, cr2 and byte count at zero, so a case built from
// this alone expects only a description and a rip, as the #DE one does.
StopReport report(StopKind kind, uint8_t vector, uint64_t rip) {
    StopReport r{};
    r.kind = kind;
    r.vector = vector;
    r.rip = rip;
    return r;
}

TEST(StopReport, Words) {
    StopReport pf = report(StopKind::Fault, qvm::vec::pf, 0x101234);
    pf.has_error_code = true;
    pf.error_code = 0x2;
    pf.cr2 = 0x7000000000;
    // Sets how many bytes the text lists: three here give "48 89 07", two in the #UD report give
    // "0f 0b".
    pf.byte_count = 3;
    pf.bytes[0] = 0x48, pf.bytes[1] = 0x89, pf.bytes[2] = 0x07;
    StopReport ud = report(StopKind::Fault, qvm::vec::ud, 0x200000);
    ud.byte_count = 2;
    ud.bytes[0] = 0x0f, ud.bytes[1] = 0x0b;
    const struct {
        StopReport r;
        const char* text;
    } cases[] = {
        {pf, "fault #PF (page fault) error 0x2 at rip 0x101234, cr2 0x7000000000, bytes 48 89 07"},
        {ud, "fault #UD (invalid opcode) at rip 0x200000, bytes 0f 0b"},
        {report(StopKind::Fault, qvm::vec::de, 0x10), "fault #DE (divide error) at rip 0x10"},
        {report(StopKind::Fault, 99, 0x10), "fault #?? (unknown exception) at rip 0x10"},
        {report(StopKind::Halted, 0, 0x1000), "halted (hlt with nothing to wake it) at rip 0x1000"},
        {report(StopKind::BudgetExhausted, 0, 0xffffffff80000000),
         "instruction budget exhausted at rip 0xffffffff80000000"},
        {report(StopKind::Breakpoint, 0, 0x1024f0), "breakpoint at rip 0x1024f0"},
    };
    for (const auto& c : cases) {
        char buf[160];
        const size_t n = qvm::format_stop(c.r, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text);
        // The returned length leaves out the terminating NUL, as strlen does.
        EXPECT_EQ(n, strlen(c.text));
    }
}

TEST(StopReport, TruncatesWithinCapacity) {
    const StopReport r = report(StopKind::Halted, 0, 0x1000);
    char buf[8];
    // The filler makes a write past the stated capacity visible, since only 6 of the 8 bytes are
    // offered below.
    memset(buf, 'x', sizeof buf);
    const size_t n = qvm::format_stop(r, buf, 6);
    // Capacity 6 holds five characters and the NUL.
    EXPECT_STREQ(buf, "halte");
    EXPECT_EQ(buf[6], 'x');
    EXPECT_EQ(n, strlen("halted (hlt with nothing to wake it) at rip 0x1000"));
    // With capacity 0 a null buffer is accepted and the call only measures the text.
    EXPECT_EQ(qvm::format_stop(r, nullptr, 0), n);
}

} // namespace
