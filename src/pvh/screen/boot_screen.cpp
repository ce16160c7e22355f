// The boot console screen, layer by layer; later layers cover earlier ones.
#include "src/pvh/screen/background.h"
#include "src/pvh/screen/screen.h"

void draw_static_layers() {
    draw_background();
    draw_star_field();
    draw_emblem();
    draw_header_text();
    draw_telemetry_panel();
    draw_level_legend();
    draw_corner_brackets();
}

// The backdrop is taken after the log is typed, so the animation restores
// its areas to the complete screen, prompt included.
void draw_boot_screen() {
    draw_static_layers();
    type_boot_log();
    copy_to_backdrop();
}
