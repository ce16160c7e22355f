#include "qemu_state.h"

#include <cctype>

#include "protocol.h"

namespace bridge {

namespace {

// Where the value of "key" starts (a quoted word of the same spelling as
// the key, like "status": "running", is not the key), or npos.
size_t value_start(std::string_view line, std::string_view key) {
    std::string quoted = "\"" + std::string(key) + "\"";
    for (size_t at = line.find(quoted); at != std::string_view::npos;
         at = line.find(quoted, at + 1)) {
        size_t colon = line.find_first_not_of(" \t", at + quoted.size());
        if (colon == std::string_view::npos || line[colon] != ':') continue;
        return line.find_first_not_of(" \t", colon + 1);
    }
    return std::string_view::npos;
}

} // namespace

// The value of "key" (a string without its quotes, or a bare word), or
// empty when the key is absent.
std::string_view qmp_value(std::string_view line, std::string_view key) {
    size_t at = value_start(line, key);
    if (at == std::string_view::npos) return {};
    if (line[at] == '"') {
        size_t end = line.find('"', at + 1);
        return end == std::string_view::npos ? std::string_view{}
                                             : line.substr(at + 1, end - at - 1);
    }
    size_t end = line.find_first_of(",} \t\r\n", at);
    return line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

namespace {

QemuState event_state(QemuState current, std::string_view event) {
    if (event == "STOP") return QemuState::Paused;
    if (event == "RESUME") return QemuState::Running;
    if (event == "SHUTDOWN") return QemuState::Exited;
    return current;
}

} // namespace

const char* state_name(QemuState state) {
    switch (state) {
    case QemuState::Running:
        return "running";
    case QemuState::Paused:
        return "paused";
    case QemuState::Exited:
        return "exited";
    case QemuState::Unknown:
        break;
    }
    return "unknown";
}

QemuState qmp_line_state(QemuState current, std::string_view line) {
    std::string_view event = qmp_value(line, "event");
    if (!event.empty()) return event_state(current, event);
    if (line.find("\"return\"") == std::string_view::npos) return current;
    if (qmp_value(line, "status") == "shutdown") return QemuState::Exited;
    std::string_view running = qmp_value(line, "running");
    if (running == "true") return QemuState::Running;
    if (running == "false") return QemuState::Paused;
    return current;
}

namespace {

std::string rate(int64_t ips) {
    return ips < 0 ? "null" : std::to_string(ips);
}

// Frames a second at a rate of instructions, to a tenth of a frame.
std::string frame_rate(int64_t ips, int64_t per_frame) {
    if (ips < 0 || per_frame <= 0) return "null";
    const int64_t tenths = (ips * 10 + per_frame / 2) / per_frame;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// The speed is one of run.py's names (1/4 ... max); anything else would
// break the JSON, so it is not echoed.
std::string speed_json(const std::string& speed) {
    for (char c : speed)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.')) return "null";
    return speed.empty() ? "null" : "\"" + speed + "\"";
}

} // namespace

std::string status_json(const StatusInfo& info) {
    using namespace protocol;
    auto field = [](const char* name, const std::string& value) {
        return std::string(",\"") + name + "\":" + value;
    };
    const bool exited = info.qemu == QemuState::Exited;
    return std::string("{\"type\":\"") + MESSAGE_STATUS + "\"" +
           field(STATUS_STATE, std::string("\"") + state_name(info.qemu) + "\"") +
           field(STATUS_REPORT, exited ? "\"QEMU exited\"" : "null") +
           field(STATUS_SPEED, speed_json(info.speed)) +
           field(STATUS_ASKED_IPS, rate(info.asked_ips)) +
           field(STATUS_ACHIEVED_IPS, rate(info.achieved_ips)) +
           field(STATUS_ASKED_FPS, frame_rate(info.asked_ips, info.instructions_per_frame)) +
           field(STATUS_FPS, frame_rate(info.achieved_ips, info.instructions_per_frame)) +
           field(BRIDGE_STATUS_INSTRUCTIONS_PER_FRAME,
                 info.instructions_per_frame > 0 ? std::to_string(info.instructions_per_frame)
                                                 : "null") +
           field(BRIDGE_STATUS_SERIAL_BYTES, std::to_string(info.serial_bytes)) +
           field(BRIDGE_STATUS_VIEWERS, std::to_string(info.viewers)) +
           field(BRIDGE_STATUS_SOCKET, std::string("\"") + SOCKET_PATH + "\"") + "}";
}

} // namespace bridge
