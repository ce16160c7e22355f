// The host rendering of the animation for the checks that watch the real
// image in QEMU: the kernel's own boot screen and frame loop over the host
// arch layer, far faster than the guest, so it keeps pace with it.
//
// Reads frame numbers from stdin, one per line, and answers each with the
// visible surface's bytes as they are once that frame is drawn (frame 0 is
// the first; "boot" answers the finished boot screen). A number below the
// last one starts again from the boot screen.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gfx/surface.h"
#include "src/pvh/anim/animation.h"
#include "src/pvh/screen/screen.h"

namespace {

AnimationState state; // about 66 KB: kept off the stack
bool started = false;

void restart() {
    draw_boot_screen();
    init_animation(state);
    started = false;
}

void render(uint32_t frame) {
    if (started && frame < state.frame) restart();
    if (!started) {
        draw_frame(state);
        started = true;
    }
    while (state.frame != frame) {
        advance_frame(state);
        draw_frame(state);
    }
}

bool answer() {
    return fwrite(reinterpret_cast<const void*>(FRAMEBUFFER_BASE), 1, SCREEN_BYTES, stdout) ==
               SCREEN_BYTES &&
           fflush(stdout) == 0;
}

} // namespace

int main() {
    restart();
    char line[32];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        if (strcmp(line, "boot\n") == 0) {
            restart();
        } else {
            char* end = nullptr;
            const unsigned long frame = strtoul(line, &end, 10);
            if (end == line || *end != '\n' || frame > UINT32_MAX) {
                fprintf(stderr, "frame_oracle: not a frame number: %s", line);
                return 2;
            }
            render(static_cast<uint32_t>(frame));
        }
        if (!answer()) return 1;
    }
    return 0;
}
