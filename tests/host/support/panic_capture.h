// Host helpers around the panic path: a clean panic state per test, formatted
// text as std::string, and a logger that records what the panic path offers.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "arch/host.h"
#include "gfx/surface.h"
#include "src/fmt.h"
#include "src/log.h"
#include "src/main.h"

namespace panic_capture {

// A sink that keeps every piece it is handed, in order.
struct Recorder {
    std::vector<std::string> pieces;
    int fail_after = -1; // fail the write with this index (0-based), -1 never

    std::string text() const {
        std::string all;
        for (const std::string& p : pieces) all += p;
        return all;
    }
};

inline bool recorder_write_str(void* self, Str s) {
    auto* r = static_cast<Recorder*>(self);
    if (r->fail_after >= 0 && static_cast<int>(r->pieces.size()) >= r->fail_after) return false;
    r->pieces.emplace_back(s.data, s.len);
    return true;
}
inline bool recorder_write_char(void*, uint32_t) {
    return false;
}
inline bool recorder_write_fmt(void* self, const FmtArgs& args) {
    static const TextSinkOps ops = {recorder_write_str, recorder_write_char, recorder_write_fmt};
    return format_to(TextSink{self, &ops}, args);
}
inline const TextSinkOps RECORDER_OPS = {recorder_write_str, recorder_write_char,
                                         recorder_write_fmt};

inline std::string format(const FmtArgs& args) {
    Recorder r;
    format_to(TextSink{&r, &RECORDER_OPS}, args);
    return r.text();
}

struct SeenRecord {
    LogLevel level;
    std::string target;
    std::string message;
};

// A logger that records, and optionally runs something inside log().
struct TestLogger {
    std::vector<SeenRecord> records;
    std::function<void()> inside;
    Logger logger{this, &TestLogger::log};

    static void log(void* self, const LogRecord& record) {
        auto* t = static_cast<TestLogger*>(self);
        t->records.push_back({record.level, std::string(record.target.data, record.target.len),
                              format(record.args)});
        if (t->inside) t->inside();
    }
};

// Fresh panic state: no console, free lock, filter off, discarding logger.
inline void reset_panic_state() {
    PANIC_ENTERED = false;
    CONSOLE = ConsoleCell{};
    set_max_level(LogLevel::Off);
    set_logger(DISCARD_LOGGER);
    arch::host::reset();
}

// Runs fn, which must end halted; returns the panic record's message that a
// test logger saw (empty if none).
inline std::string capture_panic(const std::function<void()>& fn) {
    reset_panic_state();
    TestLogger t;
    set_logger(t.logger);
    set_max_level(LogLevel::Error);
    EXPECT_THROW(fn(), arch::host::Halted);
    EXPECT_EQ(arch::host::halt_count(), 1u);
    set_logger(DISCARD_LOGGER);
    set_max_level(LogLevel::Off);
    PANIC_ENTERED = false;
    EXPECT_LE(t.records.size(), 1u);
    return t.records.empty() ? std::string() : t.records[0].message;
}

struct Location {
    std::string file;
    uint32_t line = 0, column = 0;
    std::string message;
};

// "panic: panicked at FILE:LINE:COLUMN:\nMESSAGE" taken apart.
inline Location parse_panic(const std::string& text) {
    Location loc;
    const std::string head = "panic: panicked at ";
    if (text.rfind(head, 0) != 0) return loc;
    const size_t nl = text.find('\n');
    if (nl == std::string::npos || nl < 1 || text[nl - 1] != ':') return loc;
    const std::string where = text.substr(head.size(), nl - 1 - head.size());
    const size_t c2 = where.rfind(':'), c1 = where.rfind(':', c2 - 1);
    loc.file = where.substr(0, c1);
    loc.line = static_cast<uint32_t>(std::stoul(where.substr(c1 + 1, c2 - c1 - 1)));
    loc.column = static_cast<uint32_t>(std::stoul(where.substr(c2 + 1)));
    loc.message = text.substr(nl + 1);
    return loc;
}

// Line `line` (1-based) of a source file of the repository.
inline std::string source_line(const std::string& repo_path, uint32_t line) {
    std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/" + repo_path);
    std::string s;
    for (uint32_t i = 0; i < line && std::getline(in, s); ++i) {
    }
    return s;
}

// The panic came from a line of repo_path that calls `call`.
inline void expect_raised_at(const Location& loc, const std::string& repo_path,
                             const std::string& call) {
    // The build maps the checkout's path away: the path as the repository has it.
    EXPECT_EQ(loc.file, repo_path);
    EXPECT_NE(source_line(repo_path, loc.line).find(call), std::string::npos)
        << repo_path << ":" << loc.line << " does not call " << call;
    EXPECT_GT(loc.column, 0u);
}

} // namespace panic_capture
