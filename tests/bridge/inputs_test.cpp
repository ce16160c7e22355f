// The bridge's inputs: the serial log file, QEMU's QMP lines, the command
// line.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "options.h"
#include "qemu_state.h"
#include "serial_tail.h"

namespace bridge {
namespace {

// Gives each test a fresh directory and a log path inside it. The log itself is not created here,
// so a test can begin before the file exists.
class BridgeTempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/bridge-test-XXXXXX";
        // mkdtemp replaces the X's in place, so the template must be a writable array; dir_ copies
        // the result before that array goes out of scope.
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/serial.log";
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so the files go first. Unlinking a name that is
        // not there just fails, which is fine for tests that never made it.
        unlink(path_.c_str());
        unlink((path_ + ".new").c_str());
        rmdir(dir_.c_str());
    }
    void write(const std::string& bytes, bool append = true) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the next refresh. Without append, opening truncates the existing file.
        std::ofstream(path_, append ? std::ios::app | std::ios::binary : std::ios::binary) << bytes;
    }
    std::string dir_, path_;
};

TEST_F(BridgeTempDir, SerialTailKeepsEveryByteFromTheFirst) {
    SerialTail tail(path_);
    EXPECT_FALSE(tail.refresh()); // QEMU has not created the file yet
    write("\r\n    \xe2\x95\x94");
    EXPECT_TRUE(tail.refresh());
    write("\xe2\x95\x97\r\nboot   : \xe2\x80\x94\r\n");
    EXPECT_TRUE(tail.refresh());
    // Nothing was written since the last call: refresh reports news, not whether the file exists.
    EXPECT_FALSE(tail.refresh());
    EXPECT_EQ(tail.bytes(), "\r\n    \xe2\x95\x94\xe2\x95\x97\r\nboot   : \xe2\x80\x94\r\n");
    EXPECT_EQ(tail.generation(), 0u);
}

TEST_F(BridgeTempDir, SerialTailStartsOverWhenTheLogShrinksOrIsReplaced) {
    SerialTail tail(path_);
    write("first boot\r\n");
    tail.refresh();
    // 5 bytes replace the 12 already read, so the file is now shorter than the position the tail
    // had reached.
    write("new\r\n", false); // truncated and rewritten
    EXPECT_TRUE(tail.refresh());
    EXPECT_EQ(tail.bytes(), "new\r\n");
    EXPECT_EQ(tail.generation(), 1u);
    // At 34 bytes this is longer than the 5 read so far, so by size alone it would pass for an
    // append. The rename puts a different file under the same path, and that has to be noticed.
    std::ofstream(path_ + ".new", std::ios::binary) << "replaced, and longer than before\r\n";
    ASSERT_EQ(rename((path_ + ".new").c_str(), path_.c_str()), 0);
    EXPECT_TRUE(tail.refresh());
    EXPECT_EQ(tail.bytes(), "replaced, and longer than before\r\n");
    EXPECT_EQ(tail.generation(), 2u);
}

TEST_F(BridgeTempDir, SerialTailRestartsAtTheEndForANewBoot) {
    SerialTail tail(path_);
    write("first boot\r\n");
    tail.refresh();
    // No refresh follows this write, so the tail has not read these bytes when it restarts. They
    // must still be skipped: the restart point is the end of the file, not the last position read.
    write("last words\r\n");
    tail.restart_here(); // what was written before the reset stays behind
    EXPECT_EQ(tail.bytes(), "");
    EXPECT_EQ(tail.generation(), 1u);
    write("second boot\r\n");
    EXPECT_TRUE(tail.refresh());
    EXPECT_EQ(tail.bytes(), "second boot\r\n");
    // The log held 12 + 12 + 13 = 37 bytes and now holds 7. Starting over means reading from byte
    // 0 again, not from the earlier restart point.
    write("short\r\n", false); // a log rewritten from scratch still starts over
    EXPECT_TRUE(tail.refresh());
    EXPECT_EQ(tail.bytes(), "short\r\n");
    EXPECT_EQ(tail.generation(), 2u);
}

TEST(BridgeQmpLines, StateFollowsRepliesAndEvents) {
    using S = QemuState;
    // Lines that carry no run state, such as the greeting, an empty return or an unrelated event,
    // must hand back the state before. The key order varies between the replies, so position
    // cannot be relied on, and the error line has "running" inside its text, which must not count
    // as a status.
    struct Case {
        S before;
        const char* line;
        S after;
    } cases[] = {
        {S::Unknown, R"({"QMP": {"version": {}, "capabilities": ["oob"]}})", S::Unknown},
        {S::Unknown, R"({"return": {}})", S::Unknown},
        {S::Unknown, R"({"return": {"status": "running", "singlestep": false, "running": true}})",
         S::Running},
        {S::Running, R"({"return": {"running": false, "status": "paused"}})", S::Paused},
        {S::Unknown, R"({"return": {"status": "shutdown", "running": false}})", S::Exited},
        {S::Running, R"({"timestamp": {"seconds": 1, "microseconds": 2}, "event": "STOP"})",
         S::Paused},
        {S::Paused, R"({"event": "RESUME", "timestamp": {}})", S::Running},
        {S::Running,
         R"({"event": "SHUTDOWN", "data": {"guest": false, "reason": "host-qmp-quit"}})",
         S::Exited},
        {S::Running, R"({"event": "RTC_CHANGE", "data": {"offset": 0}})", S::Running},
        {S::Paused, R"({"error": {"class": "GenericError", "desc": "running: no"}})", S::Paused},
        {S::Running, "garbage", S::Running},
    };
    for (const Case& c : cases) EXPECT_EQ(qmp_line_state(c.before, c.line), c.after) << c.line;
}

TEST(BridgeStatus, JsonNamesEveryField) {
    // 31250000 / 216601 = 144.27, shown as 144.3. An achieved rate of 0 is a known rate and prints
    // as 0 and 0.0, unlike the -1 further down, which becomes null.
    StatusInfo info{QemuState::Paused, "1/4", 31250000, 0, 216601, 812, 2};
    EXPECT_EQ(status_json(info),
              "{\"type\":\"status\",\"state\":\"paused\",\"report\":null,\"speed\":\"1/4\","
              "\"askedIps\":31250000,\"achievedIps\":0,\"askedFps\":144.3,\"fps\":0.0,"
              "\"instructionsPerFrame\":216601,\"serialBytes\":812,\"viewers\":2,"
              "\"socket\":\"/ws\"}");
    // QEMU gone: the page's words for it are the report.
    StatusInfo gone{QemuState::Exited, "1", -1, -1, 0, 0, 0};
    EXPECT_NE(status_json(gone).find("\"state\":\"exited\",\"report\":\"QEMU exited\""),
              std::string::npos);
    // Unpaced: no rate is asked and none is known; a speed that is not one
    // of run.py's names never reaches the JSON.
    StatusInfo max{QemuState::Running, "max", -1, -1, 216601, 0, 0};
    EXPECT_NE(status_json(max).find("\"speed\":\"max\",\"askedIps\":null,\"achievedIps\":null,"
                                    "\"askedFps\":null,\"fps\":null,"
                                    "\"instructionsPerFrame\":216601"),
              std::string::npos);
    // An image whose frame cost the build did not measure: no frame rate.
    StatusInfo unmeasured{QemuState::Running, "1", 125000000, 124999999, 0, 0, 0};
    EXPECT_NE(status_json(unmeasured)
                  .find("\"askedFps\":null,\"fps\":null,\"instructionsPerFrame\":null"),
              std::string::npos);
    // Tenths round to nearest: 144.27... above, 288.54... here.
    StatusInfo two{QemuState::Running, "2", 62500000, 62500000, 216601, 0, 0};
    EXPECT_NE(status_json(two).find("\"askedFps\":288.5,\"fps\":288.5"), std::string::npos);
    // Copied as it stands, this speed would close its JSON string and add a field named x; it has
    // to come out as null.
    StatusInfo odd{QemuState::Running, "1\",\"x\":\"", -1, -1, 0, 0, 0};
    EXPECT_NE(status_json(odd).find("\"speed\":null"), std::string::npos);
}

// Values come back as text, whether the JSON holds a number or a string, and a string loses its
// quotes. An empty result means that the key was not found.
TEST(BridgeQmpLines, ValuesAtAnyDepth) {
    const char* reply = R"({"return": {"icount": 375997994, "mode": "none"}, "id": 12})";
    EXPECT_EQ(qmp_value(reply, "icount"), "375997994");
    EXPECT_EQ(qmp_value(reply, "id"), "12");
    EXPECT_EQ(qmp_value(reply, "mode"), "none");
    EXPECT_EQ(qmp_value(R"({"error": {"class": "GenericError", "desc": "no"}, "id": 3})", "desc"),
              "no");
    EXPECT_EQ(qmp_value(R"({"return": {"status": "id"}})", "id"), ""); // a value, not a key
}

TEST(BridgeOptions, ParsesOrRefuses) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
    } cases[] = {
        {{"--mem", "/dev/shm/ram"}, true},
        {{"--mem", "r", "--port", "0", "--listen", "0.0.0.0", "--pid", "123"}, true},
        {{"--mem", "r", "--fb-offset", "0x4000000", "--qmp", "q", "--serial", "s"}, true},
        {{}, false},                                // --mem is required
        {{"--mem"}, false},                         // no value
        {{"--mem", "r", "--port", "65536"}, false}, // out of range
        {{"--mem", "r", "--port", "-1"}, false},
        {{"--mem", "r", "--pid", "12x"}, false},
        {{"--mem", "r", "--fb-offset", "0x4000010"}, false}, // not page aligned
        {{"--mem", "r", "--colour", "blue"}, false},
        {{"--mem", "r", "--instructions-per-frame", "216601"}, true},
        {{"--mem", "r", "--instructions-per-frame", "-5"}, false},
    };
    // Each case gets its own Options, so a setting accepted in one cannot help the next to pass.
    // The vector starts with a program name because argv[0] is not an option.
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"bridge"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Options o;
        std::string error;
        EXPECT_EQ(parse_options(int(argv.size()), argv.data(), o, &error), c.ok) << error;
    }
    Options o;
    std::string error;
    const char* argv[] = {"bridge",  "--mem", "m",  "--port",      "0",   "--listen",
                          "0.0.0.0", "--pid", "77", "--fb-offset", "4096"};
    // 11 counts every entry of argv, the program name included, and must change with the array.
    ASSERT_TRUE(parse_options(11, argv, o, &error));
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.listen, "0.0.0.0");
    EXPECT_EQ(o.qemu_pid, 77);
    // Decimal here and hexadecimal in the table: both forms are accepted. 4096 is one whole page,
    // while 0x4000010 above lies 16 bytes past a page boundary.
    EXPECT_EQ(o.fb_offset, 4096u);
    EXPECT_EQ(Options().listen, "127.0.0.1"); // loopback unless asked
}

} // namespace
} // namespace bridge
