// The 104 orbiting particles and their trails.
#pragma once

#include <stdint.h>

#include "gfx/surface.h"
#include "src/pvh/screen/palette.h"

inline constexpr uint32_t PARTICLE_COUNT = 104;
inline constexpr int32_t NO_POSITION = -1000;
inline constexpr uint32_t PARTICLE_DOTS = 3; // head, near trail, far trail
inline constexpr uint32_t PARTICLE_COLOR_COUNT = 3;
inline constexpr Color PARTICLE_COLORS[PARTICLE_COLOR_COUNT] = {PARTICLE_AMBER, PARTICLE_CYAN,
                                                                PARTICLE_VIOLET};

struct Particle {
    uint32_t angle;               // 0..255
    int32_t orbit_radius;         // 118..161
    int32_t angular_step;         // +1, +2, -1 or -2
    int32_t dot_radius;           // 1 or 2
    int32_t dot_x[PARTICLE_DOTS]; // head, near trail, far trail, as drawn last frame
    int32_t dot_y[PARTICLE_DOTS];
    uint8_t color_class; // index into PARTICLE_COLORS
};

void init_particles(Particle (&particles)[PARTICLE_COUNT]);
// Erase, move and draw every particle, in index order.
void draw_particles(Particle (&particles)[PARTICLE_COUNT], uint32_t tick);
