// The page shows every pixel with alpha 255 and the guest's colour bytes:
// opaque() over views of every length around its four-pixel step, at an
// offset into a larger buffer, must touch exactly the alpha bytes inside.
import assert from "node:assert/strict";
import { test } from "node:test";
import { opaque } from "../../web/vm.js";

test("alpha is 255 inside the view and nothing else changes", () => {
  for (let pixels = 0; pixels <= 9; pixels++) {
    for (const offsetPixels of [0, 1, 3]) {
      const all = new Uint8ClampedArray(4 * (offsetPixels + pixels + 2));
      for (let i = 0; i < all.length; i++) all[i] = (i * 37 + 11) & 0xff;
      const before = all.slice();
      const view = all.subarray(4 * offsetPixels, 4 * (offsetPixels + pixels));
      assert.equal(opaque(view), view);
      for (let i = 0; i < all.length; i++) {
        const inside = i >= view.byteOffset && i < view.byteOffset + view.length;
        const want = inside && i % 4 === 3 ? 255 : before[i];
        assert.equal(all[i], want, `${pixels} pixels at ${offsetPixels}: byte ${i}`);
      }
    }
  }
});
