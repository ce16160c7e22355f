// What the worker sends of a picture and the page draws: the rectangles
// where two pictures differ, packed and put back. Pictures of random words
// with changes scattered, in runs across bands, at the edges, or none.
import assert from "node:assert/strict";
import { test } from "node:test";
import { changedRects, packRects, unpackRects } from "../../web/picture.js";

const W = 640, H = 400;

function random(seed) {
  return () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
}

// Changes to a picture: [x, y] pixels given a random source.
const CHANGES = [
  ["none", () => []],
  ["one pixel in each corner", () => [[0, 0], [W - 1, 0], [0, H - 1], [W - 1, H - 1]]],
  ["a band across the screen", () => Array.from({ length: 5 * W }, (_, i) => [i % W, 200 + Math.floor(i / W)])],
  ["scattered", (r) => Array.from({ length: 500 }, () => [r() % W, r() % H])],
  ["a block across two bands", () => Array.from({ length: 400 }, (_, i) => [100 + (i % 20), 5 + Math.floor(i / 20)])],
];

test("the rectangles hold every change, and put back give the new picture", () => {
  for (const [name, changes] of CHANGES) {
    const r = random(7);
    const before = Uint32Array.from({ length: W * H }, () => r());
    const now = before.slice();
    const changed = changes(r);
    for (const [x, y] of changed) now[y * W + x] ^= 0x01000001;
    const rects = changedRects(now, before, W, H);
    // Inside the screen.
    const area = rects.reduce((sum, v, i) => (i % 4 === 2 ? sum + v * rects[i + 1] : sum), 0);
    for (let i = 0; i < rects.length; i += 4) {
      const [x, y, w, h] = rects.slice(i, i + 4);
      assert.ok(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= W && y + h <= H, `${name}: ${rects.slice(i, i + 4)}`);
    }
    if (changed.length === 0) assert.deepEqual(rects, [], name);
    // Packed by the worker, which keeps its copy of the page's picture,
    // and drawn by the page over the picture before.
    const out = new Uint32Array(W * H), kept = before.slice();
    assert.equal(packRects(now, rects, W, out, kept), area, name);
    assert.deepEqual(kept, now, `${name}: the worker's copy`);
    const page = new Uint8ClampedArray(before.slice().buffer);
    for (const [x, y, w, , pixels] of unpackRects(out.buffer, rects)) {
      for (let row = 0; row < pixels.length / (4 * w); row++) {
        page.set(pixels.subarray(row * w * 4, (row + 1) * w * 4), ((y + row) * W + x) * 4);
      }
    }
    assert.deepEqual(new Uint32Array(page.buffer), now, `${name}: the page's picture`);
  }
});
