// The serial boot log as the UART sees it: bytes, order and polling.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "arch/arch.h"
#include "arch/host.h"
#include "src/pvh/serial_log.h"
#include "support/golden.h"

using arch::host::PortEvent;
using arch::host::PortOp;

namespace {

std::string boot_log() {
    arch::host::reset();
    write_boot_log();
    return arch::host::serial_bytes();
}

std::string steady_state_line() {
    arch::host::reset();
    write_steady_state_line();
    return arch::host::serial_bytes();
}

// The whole transcript of a sound boot, kept once in tests/golden/serial.txt
// for every test that reads COM1 (host, end to end, endurance).
std::string golden_transcript() {
    std::ifstream in(golden::path("serial.txt"), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> split_crlf(const std::string& s) {
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t at; (at = s.find("\r\n", start)) != std::string::npos; start = at + 2)
        rows.push_back(s.substr(start, at - start));
    EXPECT_EQ(start, s.size()) << "text after the last CR LF";
    return rows;
}

// Every code point of a logo row after its indent is U+2500..U+257F (E2 94 80
// .. E2 95 BF) or a space.
bool is_box_drawing_art(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 3 > s.size()) return false;
        const auto b0 = static_cast<uint8_t>(s[i]), b1 = static_cast<uint8_t>(s[i + 1]),
                   b2 = static_cast<uint8_t>(s[i + 2]);
        if (b0 != 0xE2 || (b1 != 0x94 && b1 != 0x95) || b2 < 0x80 || b2 > 0xBF) return false;
        i += 3;
    }
    return true;
}

} // namespace

// The boot log and the steady-state line together are the golden transcript,
// byte for byte (`make golden` rewrites it from the kernel's bytes).
TEST(SerialLogGolden, TranscriptByteForByte) {
    const std::string transcript = boot_log() + steady_state_line();
    if (golden::update_requested()) {
        std::ofstream(golden::path("serial.txt"), std::ios::binary) << transcript;
        GTEST_SUCCEED() << "wrote " << golden::path("serial.txt");
        return;
    }
    EXPECT_EQ(transcript, golden_transcript());
}

TEST(SerialLog, RowsOneToElevenAsWritten) {
    const std::vector<std::string> rows = split_crlf(boot_log());
    ASSERT_EQ(rows.size(), 12u); // row 4 brings the empty line after the logo
    EXPECT_EQ(rows[0], "");
    EXPECT_EQ(rows[4], "");
    EXPECT_EQ(rows[10], "compute: sum(i^2, i<1024) = 357389824  (expect 357389824)");
}

TEST(SerialLog, LogoRowsHaveTheirShape) {
    const std::vector<std::string> rows = split_crlf(boot_log());
    ASSERT_GE(rows.size(), 4u);
    const std::string tail = "  bare metal";
    struct Case {
        size_t row;
        size_t indent;
    } cases[] = {{1, 4}, {2, 4}, {3, 3}};
    for (const Case& c : cases) {
        std::string row = rows[c.row];
        SCOPED_TRACE(row);
        ASSERT_GT(row.size(), c.indent);
        EXPECT_EQ(row.substr(0, c.indent), std::string(c.indent, ' '));
        EXPECT_NE(row[c.indent], ' ');
        if (c.row == 3) {
            ASSERT_GT(row.size(), tail.size());
            EXPECT_EQ(row.substr(row.size() - tail.size()), tail);
            row.resize(row.size() - tail.size());
        }
        EXPECT_TRUE(is_box_drawing_art(row.substr(c.indent)));
    }
}

TEST(SerialLog, StatusIsPolledBeforeEveryByte) {
    arch::host::reset();
    arch::host::set_lsr_busy_reads(3); // the first byte waits for three polls
    write_boot_log();
    const std::vector<PortEvent>& log = arch::host::port_log();
    size_t writes = 0;
    bool status_seen = false;
    for (size_t i = 0; i < log.size(); ++i) {
        const PortEvent& e = log[i];
        if (e.op == PortOp::In) {
            EXPECT_EQ(e.port, 0x3FD);
            status_seen = (e.value & 0x20) != 0;
        } else {
            EXPECT_EQ(e.port, 0x3F8);
            EXPECT_TRUE(status_seen) << "byte " << writes << " written without an empty THR";
            status_seen = false;
            ++writes;
        }
    }
    EXPECT_EQ(writes, arch::host::serial_bytes().size());
    EXPECT_EQ(log.size(), 2 * writes + 3); // one ready poll per byte, plus the three busy ones
}

TEST(SerialLog, SteadyStateLineIsSixtyFourBytesWithAnEmDash) {
    const std::string line = steady_state_line();
    EXPECT_EQ(line.size(), 64u);
    EXPECT_EQ(line, "boot   : reached steady state \xE2\x80\x94 animating in the browser VM.\r\n");
}

// A UART that never reports "empty" stalls the kernel for good, as on the
// machine; on the host the stand-in's bound turns that into a failure
// instead of a port log that grows until the machine runs out of memory.
TEST(HostStandIn, EndlessStatusPollHitsTheBound) {
    arch::host::reset();
    arch::host::set_lsr_busy_reads(~0u);
    EXPECT_THROW(write_boot_log(), arch::host::RecordingFull);
    EXPECT_EQ(arch::host::port_log().size(), arch::host::PORT_LOG_LIMIT);
    arch::host::reset();
}

TEST(HostStandIn, EndlessSpinHitsTheBound) {
    arch::host::reset();
    EXPECT_THROW(
        {
            for (;;) arch::pause();
        },
        arch::host::RecordingFull);
    arch::host::reset();
}
