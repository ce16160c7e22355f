#include "src/pvh/anim/particles.h"

#include "src/panic.h"
#include "src/pvh/anim/animation.h"
#include "src/pvh/anim/dots.h"
#include "src/pvh/screen/layout.h"

// Initial table: coprime multipliers spread the angles and radii over the
// cloud; one particle in three turns the other way, every fourth is small.
static constexpr uint32_t ANGLE_SPREAD = 79;
static constexpr int32_t ORBIT_RADIUS_MIN = 118;
static constexpr uint32_t ORBIT_RADIUS_SPREAD = 53;
static constexpr uint32_t ORBIT_RADIUS_RANGE = 44; // radii 118..161

// Breathing and brightness: angle multipliers per particle and per tick.
static constexpr uint32_t WOBBLE_PHASE = 11;
static constexpr int32_t WOBBLE_DEPTH = 6; // -6..6 pixels
static constexpr uint32_t GLOW_PHASE = 23;
static constexpr uint32_t GLOW_RATE = 2;
static constexpr int32_t GLOW_MID = 190; // brightness 125..255
static constexpr int32_t GLOW_DEPTH = 65;

// Every dot keeps its whole square on the screen with a one-pixel margin.
static constexpr int32_t LAST_COLUMN = SCREEN_WIDTH - 1;
static constexpr int32_t LAST_ROW = SCREEN_HEIGHT - 1;
static constexpr int32_t MARGIN_RIGHT = LAST_COLUMN - 1;
static constexpr int32_t MARGIN_BOTTOM = LAST_ROW - 1;

// Head, near trail, far trail: angle steps behind the head and percent weight.
static constexpr uint32_t DOT_LAG[PARTICLE_DOTS] = {0, 3, 6};
static constexpr uint32_t DOT_WEIGHT[PARTICLE_DOTS] = {100, 48, 22};
static constexpr uint32_t PERCENT = 100;
static constexpr uint32_t ALPHA_MAX = 255;

// Halfway to white: the hot centre of a particle's head.
static constexpr Color whitened(Color c) {
    return Color{static_cast<uint8_t>((c.r + 255) / 2), static_cast<uint8_t>((c.g + 255) / 2),
                 static_cast<uint8_t>((c.b + 255) / 2)};
}
static constexpr Color HEAD_CENTER_COLORS[PARTICLE_COLOR_COUNT] = {
    whitened(PARTICLE_COLORS[0]), whitened(PARTICLE_COLORS[1]), whitened(PARTICLE_COLORS[2])};
// The same colours in the lanes a tint weighs (gfx/surface.h).
static constexpr uint64_t RING_LANES[PARTICLE_COLOR_COUNT] = {
    tint_lanes(pack_opaque(PARTICLE_COLORS[0])), tint_lanes(pack_opaque(PARTICLE_COLORS[1])),
    tint_lanes(pack_opaque(PARTICLE_COLORS[2]))};
static constexpr uint64_t HEAD_CENTER_LANES[PARTICLE_COLOR_COUNT] = {
    tint_lanes(pack_opaque(HEAD_CENTER_COLORS[0])), tint_lanes(pack_opaque(HEAD_CENTER_COLORS[1])),
    tint_lanes(pack_opaque(HEAD_CENTER_COLORS[2]))};

void init_particles(Particle (&particles)[PARTICLE_COUNT]) {
    for (uint32_t k = 0; k < PARTICLE_COUNT; ++k) {
        Particle& p = particles[k];
        const int32_t speed = static_cast<int32_t>(k % 2) + 1;
        p.angle = ANGLE_SPREAD * k & ANGLE_MASK;
        p.orbit_radius =
            ORBIT_RADIUS_MIN + static_cast<int32_t>(ORBIT_RADIUS_SPREAD * k % ORBIT_RADIUS_RANGE);
        p.angular_step = k % 3 != 0 ? speed : -speed;
        p.dot_radius = k % 4 == 0 ? 1 : 2;
        for (uint32_t i = 0; i < PARTICLE_DOTS; ++i) p.dot_x[i] = p.dot_y[i] = NO_POSITION;
        p.color_class = static_cast<uint8_t>(k % PARTICLE_COLOR_COUNT);
    }
}

// The square of half-width r around (x, y), cut at the right and bottom
// edges; skipped when its left column or top row would be negative.
static void erase_dot_cut(int32_t x, int32_t y, int32_t r) {
    const int32_t left = x - r, top = y - r;
    const int32_t right = x + r < LAST_COLUMN ? x + r : LAST_COLUMN;
    const int32_t bottom = y + r < LAST_ROW ? y + r : LAST_ROW;
    if (left < 0 || top < 0 || right < left || bottom < top) return;
    restore_rect(static_cast<uint32_t>(left), static_cast<uint32_t>(top),
                 static_cast<uint32_t>(right - left + 1), static_cast<uint32_t>(bottom - top + 1));
}

// Behind the head means against the direction of travel.
static uint32_t dot_angle(const Particle& p, uint32_t i) {
    const uint32_t lag = DOT_LAG[i];
    return (p.angular_step >= 0 ? p.angle - lag : p.angle + lag) & ANGLE_MASK;
}

static void place_dot(Particle& p, uint32_t i, int32_t radius) {
    const uint32_t t = dot_angle(p, i);
    const int32_t r = p.dot_radius;
    const int32_t x = static_cast<int32_t>(CORE_CENTER.x) + wave_offset(t + QUARTER_TURN, radius);
    const int32_t y = static_cast<int32_t>(CORE_CENTER.y) + wave_offset(t, radius);
    p.dot_x[i] = checked_clamp(x, r + 1, MARGIN_RIGHT - r);
    p.dot_y[i] = checked_clamp(y, r + 1, MARGIN_BOTTOM - r);
}

static void blend_dot_pixel(int32_t x, int32_t y, Color c, uint32_t alpha) {
    if (x < 0 || y < 0 || x > LAST_COLUMN || y > LAST_ROW) return;
    blend_coverage(static_cast<uint32_t>(x), static_cast<uint32_t>(y), c,
                   static_cast<uint8_t>(alpha));
}

// Full brightness at the centre (d2 = 0), two thirds on the four neighbours
// (d2 = 1), two fifths on the rest of the disc; scaled by the dot's weight.
static constexpr void dot_alphas(uint32_t b, uint32_t weight, uint32_t (&alpha)[3]) {
    const uint32_t intensity[3] = {b, 2 * b / 3, 2 * b / 5};
    for (uint32_t ring = 0; ring < 3; ++ring) {
        const uint32_t a = intensity[ring] * weight / PERCENT;
        alpha[ring] = a < ALPHA_MAX ? a : ALPHA_MAX;
    }
}

// A particle's brightness and its dots' ring alphas depend on nothing but
// its glow angle, so both come from tables over the 256 angles, made by the
// compiler from the same definitions. The head's centre takes b itself.
static constexpr uint32_t glow_of(uint32_t angle) {
    return static_cast<uint32_t>(GLOW_MID + wave_offset(angle, GLOW_DEPTH));
}

struct GlowAlphas {
    uint8_t ring[PARTICLE_DOTS][3];
};

static constexpr GlowAlphas glow_alphas(uint32_t angle) {
    const uint32_t b = glow_of(angle);
    GlowAlphas g{};
    for (uint32_t i = 0; i < PARTICLE_DOTS; ++i) {
        uint32_t alpha[3] = {};
        dot_alphas(b, DOT_WEIGHT[i], alpha);
        if (i == 0) alpha[0] = b;
        for (uint32_t ring = 0; ring < 3; ++ring)
            g.ring[i][ring] = static_cast<uint8_t>(alpha[ring]);
    }
    return g;
}

inline constexpr uint32_t ANGLES = ANGLE_MASK + 1;

struct GlowTable {
    GlowAlphas by_angle[ANGLES];
};

static constexpr GlowTable GLOW_TABLE = [] {
    GlowTable t{};
    for (uint32_t a = 0; a < ANGLES; ++a) t.by_angle[a] = glow_alphas(a);
    return t;
}();

// wave over every angle, and the breathing it gives, likewise.
struct WaveTable {
    int16_t wave[ANGLES];
    int8_t wobble[ANGLES];
};

static constexpr WaveTable WAVE_TABLE = [] {
    WaveTable t{};
    for (uint32_t a = 0; a < ANGLES; ++a) {
        t.wave[a] = static_cast<int16_t>(wave(a));
        t.wobble[a] = static_cast<int8_t>(wave_offset(a, WOBBLE_DEPTH));
    }
    return t;
}();

// Any other dot radius (the table has only 1 and 2): the disc pixel by pixel,
// with the edge test.
static void draw_dot(const Particle& p, uint32_t i, uint32_t b, uint32_t color_class) {
    const int32_t r = p.dot_radius, x = p.dot_x[i], y = p.dot_y[i];
    uint32_t alpha[3];
    dot_alphas(b, DOT_WEIGHT[i], alpha);
    if (i == 0) alpha[0] = b;
    const Color centre = i == 0 ? HEAD_CENTER_COLORS[color_class] : PARTICLE_COLORS[color_class];
    const Color ring = PARTICLE_COLORS[color_class];
    for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
            const int32_t d2 = dx * dx + dy * dy;
            if (d2 > r * r) continue;
            if (d2 == 0)
                blend_dot_pixel(x + dx, y + dy, centre, alpha[0]);
            else
                blend_dot_pixel(x + dx, y + dy, ring, alpha[d2 == 1 ? 1 : 2]);
        }
}

static void update_particle(Particle& p, uint32_t k, uint32_t tick) {
    for (uint32_t i = 0; i < PARTICLE_DOTS; ++i)
        erase_dot_cut(p.dot_x[i], p.dot_y[i], p.dot_radius);
    p.angle = (p.angle + static_cast<uint32_t>(p.angular_step)) & ANGLE_MASK;
    const int32_t wobble = wave_offset(WOBBLE_PHASE * k + tick, WOBBLE_DEPTH);
    for (uint32_t i = 0; i < PARTICLE_DOTS; ++i) place_dot(p, i, p.orbit_radius + wobble);
    const uint32_t b = glow_of((GLOW_RATE * tick + GLOW_PHASE * k) & ANGLE_MASK);
    const uint32_t color_class = checked_index(p.color_class, PARTICLE_COLOR_COUNT);
    for (uint32_t i = PARTICLE_DOTS; i-- > 0;) draw_dot(p, i, b, color_class);
}

// The square of a dot of radius R lies wholly on the screen (every stored
// position but NO_POSITION keeps it so): no cut needed.
template <int32_t R>
static bool square_on_screen(int32_t x, int32_t y) {
    return static_cast<uint32_t>(x - R) <= uint32_t{LAST_COLUMN - 2 * R} &&
           static_cast<uint32_t>(y - R) <= uint32_t{LAST_ROW - 2 * R};
}

// The radii the table holds, 1 and 2: each old square restored and each
// footprint blended by straight-line code from one base pointer, the
// brightness and ring alphas from the glow table, the orbit from the wave
// table. A clamped position keeps the whole footprint on the screen.
// The three dots' loops are unrolled: each dot's lag, alphas and tints are
// then found without a loop count or a select.
template <int32_t R>
static void update_particle_r(Particle& p, uint32_t k, uint32_t tick) {
#pragma GCC unroll 3
    for (uint32_t i = 0; i < PARTICLE_DOTS; ++i) {
        const int32_t x = p.dot_x[i], y = p.dot_y[i];
        if (square_on_screen<R>(x, y))
            restore_square<R>(pixel_at(FRAMEBUFFER_BASE, static_cast<uint32_t>(x - R),
                                       static_cast<uint32_t>(y - R)));
        else
            erase_dot_cut(x, y, R);
    }
    p.angle = (p.angle + static_cast<uint32_t>(p.angular_step)) & ANGLE_MASK;
    const int32_t radius =
        p.orbit_radius + WAVE_TABLE.wobble[(WOBBLE_PHASE * k + tick) & ANGLE_MASK];
#pragma GCC unroll 3
    for (uint32_t i = 0; i < PARTICLE_DOTS; ++i) {
        const uint32_t t = dot_angle(p, i);
        const int32_t x =
            static_cast<int32_t>(CORE_CENTER.x) +
            div1024_toward_zero(WAVE_TABLE.wave[(t + QUARTER_TURN) & ANGLE_MASK] * radius);
        const int32_t y =
            static_cast<int32_t>(CORE_CENTER.y) + div1024_toward_zero(WAVE_TABLE.wave[t] * radius);
        p.dot_x[i] = checked_clamp(x, R + 1, MARGIN_RIGHT - R);
        p.dot_y[i] = checked_clamp(y, R + 1, MARGIN_BOTTOM - R);
    }
    const GlowAlphas& glow = GLOW_TABLE.by_angle[(GLOW_RATE * tick + GLOW_PHASE * k) & ANGLE_MASK];
    const uint32_t color_class = checked_index(p.color_class, PARTICLE_COLOR_COUNT);
    const uint64_t ring = RING_LANES[color_class];
#pragma GCC unroll 3
    for (uint32_t n = 0; n < PARTICLE_DOTS; ++n) {
        const uint32_t i = PARTICLE_DOTS - 1 - n; // far trail, near trail, head
        const uint8_t(&a)[3] = glow.ring[i];
        uint32_t* c = pixel_at(FRAMEBUFFER_BASE, static_cast<uint32_t>(p.dot_x[i]),
                               static_cast<uint32_t>(p.dot_y[i]));
        const Tint centre = tint_of_lanes(i == 0 ? HEAD_CENTER_LANES[color_class] : ring, a[0]);
        const Tint near = tint_of_lanes(ring, a[1]);
        if constexpr (R == 1)
            blend_plus(c, centre, near);
        else
            blend_disc_2(c, centre, near, tint_of_lanes(ring, a[2]));
    }
}

void draw_particles(Particle (&particles)[PARTICLE_COUNT], uint32_t tick) {
    for (uint32_t k = 0; k < PARTICLE_COUNT; ++k) {
        Particle& p = particles[k];
        if (p.dot_radius == 1)
            update_particle_r<1>(p, k, tick);
        else if (p.dot_radius == 2)
            update_particle_r<2>(p, k, tick);
        else
            update_particle(p, k, tick);
    }
}
