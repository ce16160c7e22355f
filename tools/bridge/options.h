// The bridge's command line.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "boot/memlayout.h"

namespace bridge {

struct Options {
    std::string mem_path;                 // QEMU's memory-backend file (guest RAM)
    uint64_t fb_offset = MEM_FRAMEBUFFER; // offset of the visible surface in that file
    std::string serial_path;              // QEMU's COM1 chardev logfile
    pid_t qemu_pid = 0;                   // 0: not watched
    std::string qmp_path;                 // QMP unix socket, or empty
    std::string listen = "127.0.0.1";     // loopback only unless asked
    uint16_t port = 8080;                 // 0: any free port (printed)
    std::string web_dir;                  // index.html, app.js, style.css
    std::string allow_hosts;              // extra Host names (a reverse proxy's), comma-separated
    std::string speed;                    // QEMU's pace as run.py names it (1, 1/4, max, ...)
    int64_t asked_ips = 0;                // guest instructions per second asked of QEMU; 0: unpaced
    int64_t instructions_per_frame = 0;   // the image's, as the build measured it; 0: unknown
    // A WebSocket peer that answers nothing, not even the ping sent at half
    // this, is dropped after it.
    uint32_t ws_idle_seconds = 300;
};

// Parses argv; on a bad or missing argument fills *error and returns false.
bool parse_options(int argc, const char* const* argv, Options& options, std::string* error);

const char* usage();

} // namespace bridge
