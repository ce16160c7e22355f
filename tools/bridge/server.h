// The bridge's web server: the page's files, /status and the page's one
// WebSocket, on one port, one thread.
#pragma once

#include "options.h"

namespace bridge {

// Serves until SIGINT or SIGTERM; returns the process exit code.
int run_server(const Options& options);

} // namespace bridge
