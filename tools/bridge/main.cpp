// bridge: shows the kernel's framebuffer and serial console in a browser.
// It reads guest RAM from QEMU's shared memory-backend file (read-only)
// and the console from QEMU's chardev logfile.
#include <stdio.h>

#include "options.h"
#include "server.h"

int main(int argc, char** argv) {
    bridge::Options options;
#ifdef BRIDGE_WEB_DIR
    options.web_dir = BRIDGE_WEB_DIR;
#endif
    std::string error;
    if (!bridge::parse_options(argc, argv, options, &error)) {
        fprintf(stderr, "bridge: %s\n%s", error.c_str(), bridge::usage());
        return 2;
    }
    return bridge::run_server(options);
}
