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

const NamedColor COLORS[] = {{"VALUE_TEXT", VALUE_TEXT}, {"PANEL_FILL", PANEL_FILL}};
const NamedPoint POINTS[] = {{"FRAMES_VALUE_ORIGIN", FRAMES_VALUE_ORIGIN},
                             {"PULSE_VALUE_ORIGIN", PULSE_VALUE_ORIGIN}};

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
    printf("\n  },\n  \"glyph\": {\"width\": %u, \"height\": %u}\n}\n", GLYPH_WIDTH, GLYPH_HEIGHT);
    return 0;
}
