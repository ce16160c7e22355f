/*
 * Keeps a global filter and a logger pointer that starts at a discarding logger, so log_record
 * needs no null check.
 */
#include "src/log.h"

static void discard(void*, const LogRecord&) {}

const Logger DISCARD_LOGGER = {nullptr, discard};
LogLevel LOG_MAX_LEVEL = LogLevel::Off;
const Logger* LOGGER = &DISCARD_LOGGER;

bool log_enabled(LogLevel level) {
    return level != LogLevel::Off &&
           static_cast<uint8_t>(level) <= static_cast<uint8_t>(LOG_MAX_LEVEL);
}

void log_record(const LogRecord& record) {
    LOGGER->log(LOGGER->self, record);
}

void set_logger(const Logger& logger) {
    // Only the address is kept, so the logger must outlive its use here.
    LOGGER = &logger;
}
void set_max_level(LogLevel level) {
    LOG_MAX_LEVEL = level;
}
