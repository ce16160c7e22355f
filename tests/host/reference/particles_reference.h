// The orbiting particles written straight from their formulas, over byte
// copies of the two surfaces: true divisions, one pixel at a time, no shared
// code with the kernel's phase. The phase must match it pixel for pixel.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <array>
#include <vector>

#include "src/pvh/screen/palette.h"

namespace reference {

// Moves 104 dots around the point (190, 258) and blends them into the visible pixels, each with
// two fainter dots trailing it. The particle vector is built once and then passed to every frame
// call, since it carries the angles and the centres drawn last time. Each call goes particle by
// particle: copy the backdrop over the old squares, advance the angle, compute new centres, blend.
struct Surfaces {
    std::vector<uint8_t> visible, backdrop; // 640 x 400, 4 bytes a pixel
    uint8_t* at(std::vector<uint8_t>& s, int x, int y) { return &s[(y * 640 + x) * 4]; }
};

inline std::array<uint8_t, 3> rgb(Color c) {
    return {c.r, c.g, c.b};
}

// Sine-like wave of period 256 made of two parabolic arcs: b = 64 gives 64 * 64 / 4 = 1024, b =
// 192 gives -1024, hence the divisions by 1024 later.
inline int32_t particle_wave(uint32_t b) {
    b %= 256;
    if (b < 128) return static_cast<int32_t>(b * (128 - b) / 4);
    return -static_cast<int32_t>((b - 128) * (256 - b) / 4);
}

// C++ integer division truncates toward zero.
inline int32_t trunc_div_1024(int64_t a) {
    return static_cast<int32_t>(a / 1024);
}

struct RefParticle {
    uint32_t angle;
    int32_t orbit_radius, angular_step, dot_radius;
    // Centres as last drawn: index 0 is the leading dot, 1 and 2 the trail.
    int32_t x[3], y[3];
    uint32_t color_class;
};

inline std::vector<RefParticle> init_reference_particles() {
    std::vector<RefParticle> ps(104);
    for (int k = 0; k < 104; ++k) {
        RefParticle& p = ps[k];
        p.angle = (79 * k) % 256;
        p.orbit_radius = 118 + (53 * k) % 44;
        p.angular_step = k % 3 != 0 ? (k % 2) + 1 : -((k % 2) + 1);
        p.dot_radius = k % 4 == 0 ? 1 : 2;
        // Off-screen centres make the first frame's restore skip every dot.
        for (int i = 0; i < 3; ++i) p.x[i] = p.y[i] = -1000;
        p.color_class = k % 3;
    }
    return ps;
}

inline void reference_particles_frame(std::vector<RefParticle>& ps, uint32_t tick, Surfaces& s) {
    static const Color colors[3] = {PARTICLE_AMBER, PARTICLE_CYAN, PARTICLE_VIOLET};
    static const int lag[3] = {0, 3, 6}, weight[3] = {100, 48, 22};
    // Restoring and drawing alternate, so a particle's restore can wipe pixels a lower-numbered
    // one has just drawn; splitting the loop would change the result.
    for (uint32_t k = 0; k < ps.size(); ++k) {
        RefParticle& p = ps[k];
        const int r = p.dot_radius;
        for (int i = 0; i < 3; ++i) {
            if (p.x[i] - r < 0 || p.y[i] - r < 0) continue;
            for (int y = p.y[i] - r; y <= std::min(p.y[i] + r, 399); ++y)
                for (int x = p.x[i] - r; x <= std::min(p.x[i] + r, 639); ++x)
                    std::copy_n(s.at(s.backdrop, x, y), 4, s.at(s.visible, x, y));
        }
        // A step below zero still wraps correctly: 0 - 1 becomes 4294967295, and % 256 gives 255.
        p.angle = static_cast<uint32_t>(static_cast<int64_t>(p.angle) + p.angular_step) % 256;
        const int wobble = trunc_div_1024(6 * particle_wave(11 * k + tick));
        const int R = p.orbit_radius + wobble;
        for (int i = 0; i < 3; ++i) {
            // The lag points against the direction of travel. Unsigned wrap is harmless because
            // 256 divides 2^32.
            const uint32_t t = p.angular_step >= 0 ? p.angle - lag[i] : p.angle + lag[i];
            p.x[i] = std::clamp(190 + trunc_div_1024(int64_t{particle_wave(t + 64)} * R), r + 1,
                                638 - r);
            p.y[i] =
                std::clamp(258 + trunc_div_1024(int64_t{particle_wave(t)} * R), r + 1, 398 - r);
        }
        const int b = 190 + trunc_div_1024(65 * particle_wave(2 * tick + 23 * k));
        // Trail first, so the leading dot ends up on top.
        for (int i = 2; i >= 0; --i)
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    const int d2 = dx * dx + dy * dy;
                    if (d2 > r * r) continue;
                    const int x = p.x[i] + dx, y = p.y[i] + dy;
                    if (x > 639 || y > 399) continue;
                    uint8_t c[3];
                    int alpha;
                    if (i == 0 && d2 == 0) {
                        for (int ch = 0; ch < 3; ++ch)
                            c[ch] = (rgb(colors[p.color_class])[ch] + 255) / 2;
                        alpha = b;
                    } else {
                        std::copy_n(rgb(colors[p.color_class]).data(), 3, c);
                        // With b = 190 the centre gets 190, its direct neighbours 126 and the rest
                        // 76, before the trail weight.
                        const int I = d2 == 0 ? b : d2 == 1 ? 2 * b / 3 : 2 * b / 5;
                        alpha = std::min(I * weight[i] / 100, 255);
                    }
                    uint8_t* px = s.at(s.visible, x, y);
                    for (int ch = 0; ch < 3; ++ch) px[ch] = blend_channel(px[ch], c[ch], alpha);
                    px[3] = 255;
                }
    }
}

} // namespace reference
