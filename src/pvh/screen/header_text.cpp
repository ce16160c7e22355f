// The header's three texts beside and right of the emblem.
#include "gfx/text.h"
#include "src/pvh/screen/screen.h"

namespace {

constexpr Str TITLE = "Quorvel"_s;
constexpr Str TAGLINE = "bare metal, in your browser"_s;
constexpr Str STATUS = "LIVE  x86-64"_s; // two spaces: the live dot pulses left of it

} // namespace

void draw_header_text() {
    draw_text(TITLE_ORIGIN.x, TITLE_ORIGIN.y, TITLE, TITLE_TEXT);
    draw_text(TAGLINE_ORIGIN.x, TAGLINE_ORIGIN.y, TAGLINE, SOFT_TEXT);
    draw_text(STATUS_ORIGIN.x, STATUS_ORIGIN.y, STATUS, STATUS_TEXT);
}
