// Tile diff: which tiles a capture stamps, how runs merge, and that a
// viewer applying updates at any lag ends with exactly the guest's frame.
#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "screen.h"
#include "update.h"

namespace bridge {
namespace {

// Stands in for the guest's framebuffer. Tests write pixels here and pass the memory to capture,
// which keeps its own copy in Screen, so a write shows up only after the next capture.
struct Guest {
    std::vector<uint8_t> mem = std::vector<uint8_t>(SCREEN_BYTES, 0);
    uint8_t* px(int x, int y) { return mem.data() + y * SCREEN_STRIDE + x * BYTES_PER_PIXEL; }
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        uint8_t* p = px(x, y);
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
};

TEST(BridgeCapture, FirstCaptureStampsEveryTileAndForcesAlpha) {
    Guest g; // all zero: alpha 0, as RAM the kernel never wrote
    Screen s;
    EXPECT_TRUE(capture(s, g.mem.data()));
    EXPECT_EQ(s.seq, 1u);
    for (uint32_t v : s.version) EXPECT_EQ(v, 1u);
    for (size_t i = 0; i < SCREEN_BYTES; i += 4) {
        ASSERT_EQ(s.pixels[i + 3], 255) << i;
        ASSERT_EQ(s.pixels[i], 0) << i;
    }
    // A viewer that has seen nothing asks with 0. Each tile carries version 1, which is newer, so
    // all of them are returned; asking with 1 below returns none, as a tile must be newer than the
    // number given.
    std::vector<Rect> all = changed_since(s, 0);
    ASSERT_EQ(all.size(), 1u); // the whole screen, one rect
    EXPECT_EQ(all[0].x, 0);
    EXPECT_EQ(all[0].y, 0);
    EXPECT_EQ(all[0].w, SCREEN_WIDTH);
    EXPECT_EQ(all[0].h, SCREEN_HEIGHT);
    EXPECT_TRUE(changed_since(s, 1).empty());
}

TEST(BridgeCapture, UnchangedFrameAndAlphaOnlyChangesKeepSeq) {
    Guest g;
    Screen s;
    capture(s, g.mem.data());
    EXPECT_FALSE(capture(s, g.mem.data()));
    // The copy in Screen already has alpha 255 here, so the guest's change from 0 to 255 makes no
    // visible difference and must not cost an update.
    g.set(100, 100, 0, 0, 0, 255); // only the alpha byte differs from before
    EXPECT_FALSE(capture(s, g.mem.data()));
    EXPECT_EQ(s.seq, 1u);
}

TEST(BridgeCapture, OnePixelStampsOnlyItsTile) {
    // Pixels on both sides of a tile border and in the corners: (31, 15) is the last pixel of the
    // first tile and (32, 16) the first of its diagonal neighbour.
    struct Case {
        int x, y;
    } cases[] = {{0, 0}, {31, 15}, {32, 16}, {639, 399}, {320, 200}, {608, 0}, {0, 384}};
    for (Case c : cases) {
        Guest g;
        Screen s;
        capture(s, g.mem.data());
        g.set(c.x, c.y, 1, 2, 3);
        ASSERT_TRUE(capture(s, g.mem.data()));
        std::vector<Rect> r = changed_since(s, 1);
        ASSERT_EQ(r.size(), 1u) << c.x << "," << c.y;
        // Integer division drops the remainder, so x = 639 with tiles 32 wide gives 19 * 32 = 608.
        EXPECT_EQ(r[0].x, c.x / TILE_WIDTH * TILE_WIDTH);
        EXPECT_EQ(r[0].y, c.y / TILE_HEIGHT * TILE_HEIGHT);
        EXPECT_EQ(r[0].w, TILE_WIDTH);
        EXPECT_EQ(r[0].h, TILE_HEIGHT);
        const uint8_t* p = s.pixels.data() + c.y * SCREEN_STRIDE + c.x * BYTES_PER_PIXEL;
        EXPECT_EQ(p[0], 1);
        EXPECT_EQ(p[2], 3);
    }
}

TEST(BridgeCapture, RunsMergeAlongARowAndLagAccumulates) {
    Guest g;
    Screen s;
    capture(s, g.mem.data());
    for (int tx : {3, 4, 5}) g.set(tx * TILE_WIDTH + 7, 20, 9, 9, 9);
    capture(s, g.mem.data()); // seq 2
    // Tile 6 stays unchanged between this one and the run 3 to 5, so the two cannot merge.
    g.set(7 * TILE_WIDTH, 20, 9, 9, 9);
    g.set(0, 399, 9, 9, 9);
    capture(s, g.mem.data()); // seq 3
    std::vector<Rect> since1 = changed_since(s, 1);
    // A viewer still at seq 1 gets the changes of both captures in one go: the run of three tiles,
    // tile 7 and the tile at the bottom left.
    ASSERT_EQ(since1.size(), 3u);
    EXPECT_EQ(since1[0].x, 3 * TILE_WIDTH);
    EXPECT_EQ(since1[0].w, 3 * TILE_WIDTH);
    EXPECT_EQ(since1[1].x, 7 * TILE_WIDTH);
    EXPECT_EQ(since1[1].w, TILE_WIDTH);
    EXPECT_EQ(since1[2].y, 384);
    EXPECT_EQ(changed_since(s, 2).size(), 2u); // only what seq 3 changed
}

TEST(BridgeCapture, SameColumnsStackIntoOneRect) {
    Guest g;
    Screen s;
    capture(s, g.mem.data());
    for (int ty : {5, 6, 7}) // tiles 2..3 of rows 5..7
        for (int tx : {2, 3}) g.set(tx * TILE_WIDTH + 1, ty * TILE_HEIGHT + 1, 5, 5, 5);
    // This run touches the block above it but is only one tile wide. Stacking needs the same
    // columns, so it stays a rectangle of its own.
    g.set(2 * TILE_WIDTH, 8 * TILE_HEIGHT, 5, 5, 5);  // row 8: tile 2 only, narrower
    g.set(3 * TILE_WIDTH, 10 * TILE_HEIGHT, 5, 5, 5); // row 10: not adjacent
    capture(s, g.mem.data());
    std::vector<Rect> r = changed_since(s, 1);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].x, 2 * TILE_WIDTH);
    EXPECT_EQ(r[0].y, 5 * TILE_HEIGHT);
    EXPECT_EQ(r[0].w, 2 * TILE_WIDTH);
    EXPECT_EQ(r[0].h, 3 * TILE_HEIGHT);
    EXPECT_EQ(r[1].y, 8 * TILE_HEIGHT);
    EXPECT_EQ(r[1].w, TILE_WIDTH);
    EXPECT_EQ(r[2].y, 10 * TILE_HEIGHT);
    EXPECT_EQ(r[2].h, TILE_HEIGHT);
}

// Random small changes, captured one after another; viewers that draw every
// update, every third, or only now and then all end with the guest's frame.
TEST(BridgeCapture, ViewersAtAnyLagConverge) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(1234);
    Guest g;
    Screen s;
    struct Viewer {
        int every;
        uint32_t seen = 0;
        std::vector<uint8_t> image = std::vector<uint8_t>(SCREEN_BYTES, 0);
    } viewers[] = {{1}, {3}, {17}};
    for (int step = 1; step <= 120; step++) {
        // May be 0; the capture then finds no change and seq stays where it was.
        int n = rng() % 40;
        for (int i = 0; i < n; i++)
            g.set(rng() % SCREEN_WIDTH, rng() % SCREEN_HEIGHT, rng(), rng(), rng(), rng());
        capture(s, g.mem.data());
        for (Viewer& v : viewers) {
            // The last step is drawn by each viewer. Without that, the one drawing every 17 steps
            // would stop at step 119 and miss the final changes.
            if (step % v.every != 0 && step != 120) continue;
            std::string msg = encode_update(s, changed_since(s, v.seen), s.seq, step % 2);
            ASSERT_TRUE(apply_update(msg, v.image, &v.seen));
        }
    }
    // The guest's alpha bytes are random, but a capture stores 255, so the expected image is the
    // guest's with alpha forced the same way.
    std::vector<uint8_t> expect = g.mem;
    for (size_t i = 3; i < SCREEN_BYTES; i += 4) expect[i] = 255;
    for (Viewer& v : viewers) {
        EXPECT_EQ(v.seen, s.seq);
        EXPECT_TRUE(v.image == expect) << "viewer every " << v.every;
    }
}

} // namespace
} // namespace bridge
