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

// The value of "key" in one QMP line (a string without its quotes, or a
// bare word such as a number), searched at any depth; empty when absent.
std::string_view qmp_value(std::string_view line, std::string_view key);

// The protocol's STATUS message, which /status answers too (with the
// socket's path, where the page finds it). A negative rate is unknown
// (null in the JSON).
struct StatusInfo {
    QemuState qemu = QemuState::Unknown;
    std::string speed;
    int64_t asked_ips = -1;
    int64_t achieved_ips = -1;
    // The image's guest instructions per frame as the build measured them;
    // 0: unknown, and no frame rate is given.
    int64_t instructions_per_frame = 0;
    uint64_t serial_bytes = 0;
    int viewers = 0;
};

// The one WebSocket's path.
inline constexpr const char SOCKET_PATH[] = "/ws";

std::string status_json(const StatusInfo& info);

} // namespace bridge
