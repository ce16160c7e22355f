// The header's three texts beside and right of the emblem.
#include "gfx/text.h"
#include "src/pvh/screen/screen.h"

namespace {

constexpr Str TITLE = "Quorvel"_s;
constexpr Str TAGLINE = "bare metal, in your browser"_s;
constexpr Str STATUS = "LIVE  x86-64"_s; // two spaces: the live dot pulses left of it

constexpr Color TITLE_COLOR = {236, 238, 248};
constexpr Color TAGLINE_COLOR = {150, 160, 200};
constexpr Color STATUS_COLOR = {104, 168, 188};

} // namespace

void draw_header_text() {
    draw_text(TITLE_ORIGIN.x, TITLE_ORIGIN.y, TITLE, TITLE_COLOR);
    draw_text(TAGLINE_ORIGIN.x, TAGLINE_ORIGIN.y, TAGLINE, TAGLINE_COLOR);
    draw_text(STATUS_ORIGIN.x, STATUS_ORIGIN.y, STATUS, STATUS_COLOR);
}
