// What the worker sends of a picture and the page draws: the rectangles
// where two pictures differ, packed and put back.
import assert from "node:assert/strict";
import { test } from "node:test";
import { changedRects, packRects, rowChanges, unpackRects } from "../../web/picture.js";
import { H, W, extents, pictures } from "./picture_changes.mjs";

test("the rectangles hold every change, and put back give the new picture", () => {
  for (const { name, before, now, changed } of pictures()) {
    const rows = rowChanges(now, before, W, H);
    assert.deepEqual(rows, extents(changed), `${name}: the rows`);
    const rects = changedRects(rows, W, H);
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
