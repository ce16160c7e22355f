// The bridge's web server: static page, /status, /screenshot.png and the
// two WebSockets (screen updates, serial bytes), on one port, one thread.
#pragma once

#include "options.h"

namespace bridge {

// Serves until SIGINT or SIGTERM; returns the process exit code.
int run_server(const Options& options);

} // namespace bridge
