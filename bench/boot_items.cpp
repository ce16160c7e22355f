// The boot screen's layers, each on its own, and the whole screen. The typed
// log's pacing (one busy_delay per character) is not drawing: the layer
// "boot log" draws the same glyphs through the same blend_glyph path without
// it, and the typed log with its delays and the delays alone are listed too,
// so that the difference can be checked.
#include "bench/bench_items.h"
#include "bench/floor.h"
#include "bench/store_counts.h"
#include "bench/straight_forms.h"
#include "gfx/text.h"
#include "src/pvh/screen/background.h"
#include "src/pvh/screen/screen.h"

namespace {

constexpr Rect WHOLE_SCREEN = {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT};
constexpr uint32_t SCREEN_PIXELS = SCREEN_WIDTH * SCREEN_HEIGHT;
// 62 + 59 + 49 + 44 + 7 characters, spaces included. It has to change together with the strings in
// LOG.
constexpr uint32_t TYPED_CHARACTERS = 221; // four log lines and the prompt
constexpr Rect HEADER_AREA = {88, 13, 466, 45};
constexpr Rect LEGEND_AREA = {29, 356, 582, 32};
constexpr Rect CORNER_AREA = {0, 0, SCREEN_WIDTH, 40};
// The width is the longest line's 62 characters times 7 pixels; the height runs from row 88 to 16
// rows below the prompt's 166.
constexpr Rect LOG_AREA = {20, 88, 434, 94};

struct Text {
    uint32_t x, y;
    Str s;
    Color c;
};

// The boot screen's texts as they are drawn (the kernel keeps them private to
// their layers); the reference match test holds the layers to the same.
const Text HEADER[] = {{88, 18, "Quorvel"_s, TITLE_TEXT},
                       {88, 42, "bare metal, in your browser"_s, SOFT_TEXT},
                       {470, 13, "LIVE  x86-64"_s, STATUS_TEXT}};
// The colours stay empty because this table is only counted, never drawn. LOG needs real ones,
// since draw_log_unpaced draws from it.
const Text PANEL_TEXT[] = {{374, 206, "TELEMETRY"_s, {}}, {376, 232, "frames"_s, {}},
                           {376, 252, "pulse"_s, {}},     {376, 272, "J / op"_s, {}},
                           {488, 272, "1uJ..5mJ"_s, {}},  {376, 292, "pulse trace"_s, {}}};
const Text LOG[] = {
    {20, 88, "entry    PVH 32-bit protected  ->  long mode (self-trampoline)"_s, SOFT_TEXT},
    {20, 108, "paging   identity-mapped low 1 GiB . 2 MiB pages . flat GDT"_s, SOFT_TEXT},
    {20, 128, "serial   COM1 0x3F8     framebuffer  640x400 RGBA"_s, SOFT_TEXT},
    {20, 148, "compute  sum(i^2, i<1024) = 357389824   [ok]"_s, VALUE_TEXT},
    {20, 166, "> ready"_s, PROMPT_TEXT}};
const Str CAPTION = "refine cascade   L0 Lawful 1uJ  ->  L6 Inference 5mJ"_s;

template <size_t N>
uint32_t stores_of(const Text (&texts)[N]) {
    uint32_t n = 0;
    for (const Text& t : texts) n += text_stores(t.x, t.s);
    return n;
}

// Replays the star field's pseudo-random sequence from the same seed without drawing. The state
// has to pass through every draw, including those that yield no star, or the later positions would
// differ.
uint32_t star_stores() {
    uint32_t n = 0, state = STAR_SEED;
    for (uint32_t i = 0; i < STAR_DRAWS; ++i) {
        const StarDraw d = next_star_draw(state);
        // A big star is its own pixel plus a right and a lower neighbour where the screen has
        // room: 3 stores inside, 2 in column 639 or row 399, 1 in the corner where both meet.
        if (d.drawn) n += is_big_star(d.kind_state) ? 1 + (d.x < 639) + (d.y < 399) : 1;
    }
    return n;
}

uint32_t panel_stores() {
    // Counts stores, not distinct pixels, so layers painted over one another all add up: 39600 for
    // the body, 528 + 300 for the edges, 6552 and 6032 for two nested boxes and 232 for a line,
    // 53244 in all before the text.
    const uint32_t fills = 264 * 150 + 2 * 264 + 2 * 150 + 234 * 28 + 232 * 26 + 232;
    return fills + stores_of(PANEL_TEXT);
}

uint32_t legend_stores() {
    uint32_t n = LEVEL_COUNT * LEVEL_BOX_WIDTH * LEVEL_BOX_HEIGHT + text_stores(138, CAPTION);
    // Labels start 84 pixels apart, at x = 35, 119, 203 and so on.
    for (uint32_t i = 0; i < LEVEL_COUNT; ++i) n += text_stores(35 + 84 * i, LEVEL_LABELS[i]);
    return n;
}

void draw_log_unpaced() {
    for (const Text& t : LOG) draw_text(t.x, t.y, t.s, t.c);
}

void delays() {
    for (uint32_t i = 0; i < TYPED_CHARACTERS; ++i) busy_delay();
}

// The copy comes last because it takes the framebuffer as it stands; anything drawn after it would
// be absent from the backdrop.
void boot_unpaced() {
    draw_static_layers();
    draw_log_unpaced();
    copy_to_backdrop();
}

struct Layer {
    const char* name;
    uint32_t stores;
    Rect area;
    std::function<void()> code, straight;
};

BenchItem item(const Layer& l) {
    const Rect area = l.area;
    const uint32_t n = l.stores;
    // The floor captures area and n by value: the Layer is a local or a temporary that is gone by
    // the time the item runs. One unit per run makes the total also the stores per unit.
    return {"boot", l.name, 1, double(n), [area, n] { store_floor(area, n); }, l.code, l.straight};
}

} // namespace

void prepare_boot_screen() {
    draw_boot_screen();
}

std::vector<BenchItem> boot_items() {
    // Rows follow the drawing order of the screen. The emblem's sum comes to 352 + 306 + 20 = 678
    // stores.
    const Layer layers[] = {
        {"1 background", SCREEN_PIXELS, WHOLE_SCREEN, draw_background, straight::background},
        {"2 star field", star_stores(), WHOLE_SCREEN, draw_star_field, straight::star_field},
        {"3 emblem", 352 + 3 * (36 + 29 + 22 + 15) + 20, EMBLEM_BOX, draw_emblem, straight::emblem},
        {"4 header text", stores_of(HEADER), HEADER_AREA, draw_header_text, straight::header_text},
        {"5 telemetry panel", panel_stores(), PANEL, draw_telemetry_panel,
         straight::telemetry_panel},
        {"6 level legend", legend_stores(), LEGEND_AREA, draw_level_legend, straight::level_legend},
        {"7 corner brackets", 8 * BRACKET_LENGTH * BRACKET_THICKNESS, CORNER_AREA,
         draw_corner_brackets, straight::corner_brackets},
        {"8 boot log, drawing only", stores_of(LOG), LOG_AREA, draw_log_unpaced,
         straight::boot_log},
        {"9 copy to backdrop", SCREEN_PIXELS, WHOLE_SCREEN, copy_to_backdrop,
         straight::copy_to_backdrop},
    };
    std::vector<BenchItem> items;
    uint32_t all = 0;
    for (const Layer& l : layers) {
        items.push_back(item(l));
        // The total includes the copy's SCREEN_PIXELS, matching boot_unpaced, which also ends with
        // the copy.
        all += l.stores;
    }
    items.push_back(item(
        {"boot screen without delays", all, WHOLE_SCREEN, boot_unpaced, straight::boot_screen}));
    items.push_back(
        item({"typed log with its 221 delays", stores_of(LOG), LOG_AREA, type_boot_log, {}}));
    // With 0 stores the floor returns at once, so the area given here has no effect.
    items.push_back(item({"221 busy_delay calls alone", 0, LOG_AREA, delays, {}}));
    items.push_back(item({"boot screen with delays", all, WHOLE_SCREEN, draw_boot_screen, {}}));
    return items;
}
