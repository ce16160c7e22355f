/*
 * Turns the command line into an Options struct, taking the arguments as name and value pairs.
 * parse_options walks the pairs and hands each to set_option, which stores text as it is and
 * passes numbers through parse_number with a limit that fits the field. Checks on the finished
 * struct come last, so the order of options does not matter. A repeated option overwrites the
 * earlier value, and a failure leaves the pairs before it stored.
 */
#include "options.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

namespace bridge {

namespace {

// Base 0 lets strtoull take decimal, 0x hex and leading-0 octal, so 010 is 8. It would wrap -1 to
// a huge value without an error, hence the test for a minus sign.
bool parse_number(const char* text, uint64_t max, uint64_t& out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v > max || text[0] == '-') return false;
    out = v;
    return true;
}

// A number that fails its range check falls through to the final else, so --port 70000 is refused
// just like an unknown name.
bool set_option(Options& o, std::string_view name, const char* value) {
    uint64_t n = 0;
    if (name == "--mem")
        o.mem_path = value;
    else if (name == "--serial")
        o.serial_path = value;
    else if (name == "--qmp")
        o.qmp_path = value;
    else if (name == "--listen")
        o.listen = value;
    else if (name == "--web")
        o.web_dir = value;
    else if (name == "--allow-hosts")
        o.allow_hosts = value;
    else if (name == "--speed")
        o.speed = value;
    else if (name == "--asked-ips" && parse_number(value, INT64_MAX, n))
        o.asked_ips = int64_t(n);
    else if (name == "--instructions-per-frame" && parse_number(value, INT32_MAX, n))
        o.instructions_per_frame = int64_t(n);
    else if (name == "--ws-idle-seconds" && parse_number(value, 86400, n) && n >= 2)
        o.ws_idle_seconds = uint32_t(n);
    else if (name == "--fb-offset" && parse_number(value, UINT64_MAX, n))
        o.fb_offset = n;
    else if (name == "--port" && parse_number(value, 65535, n))
        o.port = uint16_t(n);
    else if (name == "--pid" && parse_number(value, INT32_MAX, n))
        o.qemu_pid = pid_t(n);
    else
        return false;
    return true;
}

} // namespace

const char* usage() {
    return "usage: bridge --mem FILE [--fb-offset N] [--serial FILE] [--pid PID] [--qmp SOCKET]\n"
           "              [--listen ADDR] [--port N] [--web DIR] [--allow-hosts NAMES]\n"
           "              [--speed NAME --asked-ips N] [--instructions-per-frame N]\n"
           "              [--ws-idle-seconds N]\n";
}

bool parse_options(int argc, const char* const* argv, Options& options, std::string* error) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) {
            *error = std::string("missing value for ") + argv[i];
            return false;
        }
        if (!set_option(options, argv[i], argv[i + 1])) {
            *error = std::string("bad option ") + argv[i] + " " + argv[i + 1];
            return false;
        }
    }
    if (options.mem_path.empty()) {
        *error = "--mem is required";
        return false;
    }
    // 0x1000 passes; 0x1800 leaves 2048 and is refused.
    if (options.fb_offset % 4096 != 0) {
        *error = "--fb-offset must be page aligned";
        return false;
    }
    return true;
}

} // namespace bridge
