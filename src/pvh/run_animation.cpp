// The animation takes over from the boot screen. It lives here, on the boot
// path, rather than in anim/, because it also writes the serial log's last
// row; the animation itself knows nothing of the serial port.
#include "src/pvh/run_animation.h"

#include "src/pvh/anim/animation.h"
#include "src/pvh/serial_log.h"

void run_animation() {
    // The state lives as long as the machine: on this stack frame, which is
    // never left.
    AnimationState state;
    init_animation(state);
    write_steady_state_line();
    draw_frame(state);
    for (;;) {
        advance_frame(state);
        draw_frame(state);
    }
}
