// The logging facade: one global level filter and one installed logger. The
// system installs none and leaves the filter off; the panic path still asks.
#pragma once

#include <stdint.h>

#include "gfx/str.h"
#include "src/fmt.h"

// Ordered by verbosity: a record passes when its level <= the filter.
enum class LogLevel : uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

struct LogRecord {
    LogLevel level;
    Str target;
    const FmtArgs& args;
};

struct Logger {
    void* self;
    void (*log)(void* self, const LogRecord& record);
};

// Zero-initialised memory: the filter starts off without code to set it.
extern LogLevel LOG_MAX_LEVEL;
// Initialised data: points at a logger that discards every record.
extern const Logger* LOGGER;
extern const Logger DISCARD_LOGGER;

bool log_enabled(LogLevel level);
// Offers the record to the installed logger, whatever the filter says:
// callers ask log_enabled first so that a filtered record is never built.
void log_record(const LogRecord& record);

// For an installer (none in this system) and for tests.
void set_logger(const Logger& logger);
void set_max_level(LogLevel level);
