// What the bridge knows of QEMU: from its QMP socket (status queries and
// STOP/RESUME events) and from its pid (exit).
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

namespace bridge {

enum class QemuState : uint8_t { Unknown, Running, Paused, Exited };

const char* state_name(QemuState state);

// The state after one line that QEMU sent on QMP: a query-status reply or
// a run-state event; any other line leaves the state as it was.
QemuState qmp_line_state(QemuState current, std::string_view line);

// What /status answers and what the page is pushed when it changes.
struct StatusInfo {
    QemuState qemu = QemuState::Unknown;
    uint32_t seq = 0;
    uint64_t serial_bytes = 0;
    int screen_viewers = 0;
    int serial_viewers = 0;
};

std::string status_json(const StatusInfo& info);

} // namespace bridge
