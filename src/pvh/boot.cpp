// kernel_main: the 64-bit main routine, entered from pvh_start.
#include <stdint.h>

#include "src/pvh/run_animation.h"
#include "src/pvh/screen/screen.h"
#include "src/pvh/serial_log.h"

// start_info is the PVH loader's hvm_start_info address, handed on by the
// entry and deliberately never read: the machine is used as a fixed map.
extern "C" void kernel_main(uint64_t start_info) {
    (void)start_info;
    write_boot_log();
    draw_boot_screen();
    run_animation(); // never returns
}
