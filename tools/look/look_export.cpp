// look_export: writes the colours and positions the Python tools need as
// JSON (build/look.json), from the very headers the kernel draws with, so
// that no tool restates them. Built and run with the image.
#include <stdio.h>

#include "gfx/font.h"
#include "src/pvh/screen/layout.h"
#include "src/pvh/screen/palette.h"

namespace {

struct NamedColor {
    const char* name;
    Color c;
};

struct NamedPoint {
    const char* name;
    Point p;
};

struct NamedRect {
    const char* name;
    Rect r;
};

const NamedColor COLORS[] = {
    {"VALUE_TEXT", VALUE_TEXT},     {"PANEL_FILL", PANEL_FILL},
    {"PANEL_BORDER", PANEL_BORDER}, {"TRACE_BASELINE_FILL", TRACE_BASELINE_FILL},
    {"BRACKET", BRACKET},
};
const NamedPoint POINTS[] = {{"FRAMES_VALUE_ORIGIN", FRAMES_VALUE_ORIGIN},
                             {"PULSE_VALUE_ORIGIN", PULSE_VALUE_ORIGIN}};
const NamedRect RECTS[] = {
    {"PANEL", PANEL},
    {"TRACE_BASELINE", TRACE_BASELINE},
    {"LEGEND_STRIP", LEGEND_STRIP},
    {"BRACKET_TOP_LEFT", {BRACKET_INSET, BRACKET_INSET, BRACKET_LENGTH, BRACKET_THICKNESS}}};

} // namespace

int main() {
    printf("{\n  \"colors\": {");
    const char* sep = "";
    for (const NamedColor& n : COLORS) {
        printf("%s\n    \"%s\": [%d, %d, %d]", sep, n.name, n.c.r, n.c.g, n.c.b);
        sep = ",";
    }
    printf("\n  },\n  \"points\": {");
    sep = "";
    for (const NamedPoint& n : POINTS) {
        printf("%s\n    \"%s\": [%u, %u]", sep, n.name, n.p.x, n.p.y);
        sep = ",";
    }
    printf("\n  },\n  \"rects\": {");
    sep = "";
    for (const NamedRect& n : RECTS) {
        printf("%s\n    \"%s\": [%u, %u, %u, %u]", sep, n.name, n.r.x, n.r.y, n.r.width,
               n.r.height);
        sep = ",";
    }
    printf("\n  },\n  \"glyph\": {\"width\": %u, \"height\": %u}\n}\n", GLYPH_WIDTH, GLYPH_HEIGHT);
    return 0;
}
