// The panic path: what it reports where, the console lock, the halt, the
// logging facade, and the guard against re-entry.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "arch/host.h"
#include "gfx/font.h"
#include "gfx/surface.h"
#include "src/log.h"
#include "src/main.h"
#include "src/panic.h"
#include "support/panic_capture.h"

using panic_capture::TestLogger;

namespace {

// Copies both surfaces into one vector, framebuffer first, so that a single comparison shows a
// change on either.
std::vector<uint8_t> surfaces() {
    const auto* v = reinterpret_cast<const uint8_t*>(FRAMEBUFFER_BASE);
    const auto* b = reinterpret_cast<const uint8_t*>(BACKDROP_BASE);
    std::vector<uint8_t> all(v, v + SCREEN_BYTES);
    all.insert(all.end(), b, b + SCREEN_BYTES);
    return all;
}

// The position and text given here come back in the expected log message as "src/x:7:3:" and
// "hello". On the host the halt throws Halted, so callers must expect that exception.
void fault_hello() {
    static const FmtArgs hello = format_args("hello"_s);
    panic_handler(PanicInfo{SourceLocation{"src/x", 7, 3}, hello});
}

// The cursor starts at row 24. The tests read 24 as "nothing written" and 96 as "the whole report
// written", so changing the start changes both numbers.
FbConsole screen_console() {
    return FbConsole{FRAMEBUFFER_BASE, SCREEN_BYTES, 640, 400, 640, 4, 7, 4, 24};
}

// A panic leaves global state behind, such as the re-entry flag, so each test starts from a reset.
// The reset afterwards matters too: a TestLogger is local to its test body and is already
// destroyed when TearDown runs.
class Panic : public ::testing::Test {
  protected:
    void SetUp() override {
        arch::host::fill_surfaces(0x5C);
        panic_capture::reset_panic_state();
    }
    void TearDown() override { panic_capture::reset_panic_state(); }
};

} // namespace

TEST_F(Panic, WithNothingInstalledLeavesScreenAndSerialAloneAndHalts) {
    const std::vector<uint8_t> before = surfaces();
    EXPECT_THROW(fault_hello(), arch::host::Halted);
    EXPECT_TRUE(surfaces() == before);
    EXPECT_TRUE(arch::host::port_log().empty());
    EXPECT_EQ(arch::host::halt_count(), 1u);
    EXPECT_EQ(CONSOLE.lock, 0);
    EXPECT_FALSE(CONSOLE.console.present);
}

// Taken before any test runs: the cells as the program image holds them.
const LogLevel INITIAL_MAX_LEVEL = LOG_MAX_LEVEL;
const Logger* const INITIAL_LOGGER = LOGGER;
const bool INITIAL_CONSOLE_EMPTY = CONSOLE.lock == 0 && !CONSOLE.console.present;

// SetUp has already reset the globals by now, so the start values are checked on the copies taken
// at namespace scope; log_enabled below reads the live filter.
TEST_F(Panic, StartsWithFilterOffTheDiscardingLoggerAndNoConsole) {
    EXPECT_EQ(static_cast<int>(LogLevel::Off), 0); // zeroed memory means off
    EXPECT_EQ(INITIAL_MAX_LEVEL, LogLevel::Off);
    EXPECT_EQ(INITIAL_LOGGER, &DISCARD_LOGGER);
    EXPECT_TRUE(INITIAL_CONSOLE_EMPTY);
    for (LogLevel l : {LogLevel::Error, LogLevel::Warn, LogLevel::Trace})
        EXPECT_FALSE(log_enabled(l));
}

TEST_F(Panic, HeldLockIsReleasedByForceThenTakenAndFreed) {
    for (bool with_console : {false, true}) {
        // The first pass ends in a halt with the re-entry flag set; without this reset the second
        // pass would halt at once and write no report. It also restarts the halt count, which is
        // expected to be 1 in both passes.
        panic_capture::reset_panic_state();
        arch::host::fill_surfaces(0x5C);
        const std::vector<uint8_t> before = surfaces();
        if (with_console) CONSOLE.console = OptionalConsole{true, screen_console()};
        CONSOLE.lock = 1;
        EXPECT_THROW(fault_hello(), arch::host::Halted);
        EXPECT_EQ(CONSOLE.lock, 0);
        EXPECT_EQ(arch::host::pause_count(), 0u); // no waiting
        EXPECT_EQ(arch::host::halt_count(), 1u);
        // The report was written (or not) exactly as with a free lock.
        EXPECT_EQ(CONSOLE.console.value.cursor_y, with_console ? 96u : 0u);
        // Pixels change only if there is a console and the font has row data for its glyphs. The
        // cursor check above does not depend on the font.
        EXPECT_EQ(surfaces() != before, with_console && glyph_for('*')->rows[0].len != 0);
    }
}

TEST_F(Panic, FilterOffNeverCallsTheLogger) {
    // The logger is installed but the filter stays at Off, so an empty record list shows that the
    // filter alone holds the message back.
    TestLogger t;
    set_logger(t.logger);
    EXPECT_THROW(fault_hello(), arch::host::Halted);
    EXPECT_TRUE(t.records.empty());
}

TEST_F(Panic, RaisedFilterGivesTheLoggerOneErrorRecord) {
    for (LogLevel filter : {LogLevel::Error, LogLevel::Warn, LogLevel::Trace}) {
        panic_capture::reset_panic_state();
        TestLogger t;
        set_logger(t.logger);
        set_max_level(filter);
        EXPECT_THROW(fault_hello(), arch::host::Halted);
        ASSERT_EQ(t.records.size(), 1u);
        EXPECT_EQ(t.records[0].level, LogLevel::Error);
        EXPECT_EQ(t.records[0].target, "quorvel_baremetal");
        // The record is the prefix "panic: " followed by the text form of PanicInfo, line break
        // included, in a single message.
        EXPECT_EQ(t.records[0].message, "panic: panicked at src/x:7:3:\nhello");
        EXPECT_TRUE(arch::host::port_log().empty());
    }
}

TEST_F(Panic, LogsBeforeTakingTheConsole) {
    TestLogger t;
    // Both start at values that the checks below reject, so the test also fails if the logger is
    // never called.
    uint8_t lock_seen = 0xFF;
    bool drawn_before = true;
    t.inside = [&] {
        lock_seen = CONSOLE.lock;
        drawn_before = CONSOLE.console.value.cursor_y != 24;
    };
    CONSOLE.console = OptionalConsole{true, screen_console()};
    set_logger(t.logger);
    set_max_level(LogLevel::Error);
    EXPECT_THROW(fault_hello(), arch::host::Halted);
    EXPECT_EQ(lock_seen, 0);
    EXPECT_FALSE(drawn_before);
    EXPECT_EQ(CONSOLE.console.value.cursor_y, 96u);
}

TEST_F(Panic, FaultInsideThePanicPathHaltsAtOnce) {
    // The logger itself trips an index check: the second entry must halt
    // instead of starting over (and, on the machine, growing the stack).
    TestLogger t;
    // Index 5 with length 3 panics while the first panic is still logging. The nested halt throws
    // Halted, which unwinds through the logger and the outer handler, so the outer one never
    // reaches its console step or its own halt: one halt is counted and the cursor stays at 24.
    t.inside = [] { checked_index(5, 3); };
    CONSOLE.console = OptionalConsole{true, screen_console()};
    set_logger(t.logger);
    set_max_level(LogLevel::Error);
    EXPECT_THROW(fault_hello(), arch::host::Halted);
    EXPECT_EQ(t.records.size(), 1u);
    EXPECT_EQ(arch::host::halt_count(), 1u);
    EXPECT_EQ(CONSOLE.console.value.cursor_y, 24u); // nothing reached the console
    EXPECT_TRUE(PANIC_ENTERED);
}

TEST_F(Panic, ChecksReportTheirValuesAndTheCallersPosition) {
    // An index equal to the length is already out of range, and UINT32_MAX must print as
    // 4294967295, not as -1. The clamp messages name the two bounds but not the value being
    // clamped.
    struct Case {
        std::function<void()> fault;
        const char* message;
    } cases[] = {
        {[] { checked_index(3, 3); }, "index out of bounds: the len is 3 but the index is 3"},
        {[] { checked_index(UINT32_MAX, 116); },
         "index out of bounds: the len is 116 but the index is 4294967295"},
        {[] { checked_clamp(0, 201, 198); }, "min > max. min = 201, max = 198"},
        {[] { checked_clamp(0, -3, -7); }, "min > max. min = -3, max = -7"},
        {[] { panic_clamp_bounds(INT64_MIN, INT64_MIN + 1, SourceLocation::current()); },
         "min > max. min = -9223372036854775808, max = -9223372036854775807"},
    };
    for (const Case& k : cases) {
        const panic_capture::Location loc =
            panic_capture::parse_panic(panic_capture::capture_panic(k.fault));
        EXPECT_EQ(loc.message, k.message);
        // The position must be that of the call in this test, not of the header or source that
        // holds the check.
        EXPECT_EQ(loc.file, "tests/host/panic_test.cpp");
        // The exact line is left open, so edits to this file do not break the test.
        EXPECT_GT(loc.line, 0u);
    }
    // Within range nothing happens.
    arch::host::reset();
    EXPECT_EQ(checked_index(2, 3), 2u);
    EXPECT_EQ(checked_clamp(500, 2, 397), 397);
    EXPECT_EQ(checked_clamp(-5, 2, 397), 2);
    // Equal bounds are valid and leave one possible result; only min > max panics.
    EXPECT_EQ(checked_clamp(7, 7, 7), 7);
    EXPECT_EQ(arch::host::halt_count(), 0u);
}

TEST_F(Panic, PanicInfoTextForm) {
    const FmtArg args[] = {fmt_unsigned(3)};
    const FmtArgs message = format_args("n = {}"_s, args);
    // The caller supplies the array that panic_info_args fills, so it has to stay alive until the
    // text has been formatted.
    FmtArg storage[PANIC_INFO_ARGS];
    // The largest 32-bit line number and column 0 are printed as plain numbers, with no special
    // form for either.
    const PanicInfo info{SourceLocation{"src/pvh/anim/particles.cpp", 4294967295u, 0}, message};
    EXPECT_EQ(panic_capture::format(panic_info_args(info, storage)),
              "panicked at src/pvh/anim/particles.cpp:4294967295:0:\nn = 3");
}
