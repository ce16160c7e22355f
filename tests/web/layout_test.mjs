// The page's layout rules (web/layout.js) over a table of rooms: fit takes
// the largest whole scale and never goes below 1x (the page scrolls
// instead), a chosen zoom is kept, smooth alone goes fractional; the screen
// alone (fullscreen) keeps the zoom chosen.
import assert from "node:assert/strict";
import { test } from "node:test";
import { GAP, TERMINAL_MIN_HEIGHT, TERMINAL_MIN_WIDTH, TITLE, plan, planAlone, step } from "../../web/layout.js";

// The room below a header: what both panes have at the window sizes of the
// browser tests (header and footer taken off).
const PLANS = [
  // room, zoom, scale, arrangement, crisp, scrolls
  [{ width: 1920, height: 1000 }, "fit", 2, "beside", true, false],
  [{ width: 1366, height: 690 }, "fit", 1, "beside", true, false],
  [{ width: 800, height: 480 }, "fit", 1, "below", true, true],
  [{ width: 390, height: 700 }, "fit", 1, "below", true, true],
  [{ width: 800, height: 480 }, 2, 2, "below", true, true],
  [{ width: 1920, height: 1000 }, 1, 1, "beside", true, false],
  [{ width: 1920, height: 1000 }, 4, 4, "below", true, true],
];

test("fit, zoom and smooth choose the scale and the arrangement", () => {
  for (const [room, zoom, scale, arrangement, crisp, scrolls] of PLANS) {
    assert.deepEqual(plan(room, zoom), { scale, arrangement, crisp, scrolls }, `${JSON.stringify(room)} ${zoom}`);
  }
  // Smooth fills what the better arrangement leaves, below 1x if it must: it was asked for.
  const small = plan({ width: 800, height: 480 }, "smooth");
  assert.equal(small.crisp, false);
  assert.ok(small.scale < 1 && small.scale > 0.4, JSON.stringify(small));
  const wide = plan({ width: 1920, height: 1000 }, "smooth");
  const besideHeight = 1000 - 2 * GAP - TITLE;
  assert.equal(wide.scale, Math.min((1920 - TERMINAL_MIN_WIDTH - 3 * GAP) / 640, besideHeight / 400));
});

test("every whole scale that fits is taken, and only those", () => {
  for (let width = 300; width <= 4000; width += 97) {
    for (let height = 200; height <= 2400; height += 89) {
      const p = plan({ width, height }, "fit");
      const where = `${width}x${height}`;
      assert.ok(Number.isInteger(p.scale) && p.scale >= 1 && p.crisp, where);
      const rooms = {
        beside: { w: width - TERMINAL_MIN_WIDTH - 3 * GAP, h: height - 2 * GAP - TITLE },
        below: { w: width - 2 * GAP, h: height - TERMINAL_MIN_HEIGHT - 3 * GAP - 2 * TITLE },
      };
      const fits = (s, room) => 640 * s <= room.w && 400 * s <= room.h;
      assert.equal(p.scrolls, !fits(p.scale, rooms[p.arrangement]), where);
      assert.ok(!fits(p.scale + 1, rooms.beside) && !fits(p.scale + 1, rooms.below), `${where}: room for more`);
      if (p.scrolls) assert.ok(!fits(1, rooms.beside) && !fits(1, rooms.below), `${where}: 1x fitted`);
    }
  }
});

test("the screen alone keeps the zoom chosen", () => {
  const room = { width: 1366, height: 768 };
  assert.deepEqual(planAlone(room, "fit"), { scale: 1, arrangement: "alone", crisp: true, scrolls: false });
  assert.deepEqual(planAlone(room, 2), { scale: 2, arrangement: "alone", crisp: true, scrolls: true });
  assert.deepEqual(planAlone(room, "smooth"), { scale: 768 / 400, arrangement: "alone", crisp: false, scrolls: false });
  assert.deepEqual(planAlone({ width: 1920, height: 1080 }, "fit").scale, 2);
  assert.equal(planAlone({ width: 600, height: 300 }, "fit").scale, 1);
});

test("zoom steps stay within 1x to 4x", () => {
  assert.deepEqual([step(1, -1), step(1, +1), step(4, +1), step(1.5, +1), step(1.5, -1)], [1, 2, 4, 2, 1]);
});
