// The page's layout rules (web/layout.js) over a table of rooms and
// displays: fit takes the largest whole scale and never goes below 1x (the
// page scrolls instead), a chosen zoom is kept, smooth alone goes
// fractional; the screen alone (fullscreen) keeps the zoom chosen; the
// canvas takes the display the machine's LOADED names.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Backend } from "../../web/backend.js";
import { GAP, TERMINAL_MIN_HEIGHT, TERMINAL_MIN_WIDTH, TITLE, plan, planAlone, screenSize, step } from "../../web/layout.js";
import { Loaded, Message } from "../../web/protocol.js";

// The kernel's display, and two a machine may have instead.
const SCREEN = { width: 640, height: 400 };
const SMALL = { width: 320, height: 200 };
const TALL = { width: 480, height: 800 };

// The room below a header: what both panes have at the window sizes of the
// browser tests (header and footer taken off).
const PLANS = [
  // room, zoom, display, scale, arrangement, crisp, scrolls
  [{ width: 1920, height: 1000 }, "fit", SCREEN, 2, "beside", true, false],
  [{ width: 1366, height: 690 }, "fit", SCREEN, 1, "beside", true, false],
  [{ width: 800, height: 480 }, "fit", SCREEN, 1, "below", true, true],
  [{ width: 390, height: 700 }, "fit", SCREEN, 1, "below", true, true],
  [{ width: 800, height: 480 }, 2, SCREEN, 2, "below", true, true],
  [{ width: 1920, height: 1000 }, 1, SCREEN, 1, "beside", true, false],
  [{ width: 1920, height: 1000 }, 4, SCREEN, 4, "below", true, true],
  // Another display: the scale is of its own size.
  [{ width: 1920, height: 1000 }, "fit", SMALL, 4, "beside", true, false],
  [{ width: 800, height: 480 }, "fit", SMALL, 1, "beside", true, false],
  [{ width: 1366, height: 690 }, "fit", TALL, 1, "below", true, true],
  [{ width: 1920, height: 1000 }, 2, SMALL, 2, "beside", true, false],
];

test("fit, zoom and smooth choose the scale and the arrangement", () => {
  for (const [room, zoom, screen, scale, arrangement, crisp, scrolls] of PLANS) {
    assert.deepEqual(plan(room, zoom, screen), { scale, arrangement, crisp, scrolls },
      `${JSON.stringify(room)} ${zoom} ${JSON.stringify(screen)}`);
  }
  // Smooth fills what the better arrangement leaves, below 1x if it must: it was asked for.
  const small = plan({ width: 800, height: 480 }, "smooth", SCREEN);
  assert.equal(small.crisp, false);
  assert.ok(small.scale < 1 && small.scale > 0.4, JSON.stringify(small));
  const wide = plan({ width: 1920, height: 1000 }, "smooth", SCREEN);
  const besideHeight = 1000 - 2 * GAP - TITLE;
  assert.equal(wide.scale, Math.min((1920 - TERMINAL_MIN_WIDTH - 3 * GAP) / 640, besideHeight / 400));
});

test("every whole scale that fits is taken, and only those", () => {
  for (const screen of [SCREEN, SMALL, TALL]) {
    for (let width = 300; width <= 4000; width += 97) {
      for (let height = 200; height <= 2400; height += 89) {
        const p = plan({ width, height }, "fit", screen);
        const where = `${width}x${height} of ${screen.width}x${screen.height}`;
        assert.ok(Number.isInteger(p.scale) && p.scale >= 1 && p.crisp, where);
        const rooms = {
          beside: { w: width - TERMINAL_MIN_WIDTH - 3 * GAP, h: height - 2 * GAP - TITLE },
          below: { w: width - 2 * GAP, h: height - TERMINAL_MIN_HEIGHT - 3 * GAP - 2 * TITLE },
        };
        const fits = (s, room) => screen.width * s <= room.w && screen.height * s <= room.h;
        assert.equal(p.scrolls, !fits(p.scale, rooms[p.arrangement]), where);
        assert.ok(!fits(p.scale + 1, rooms.beside) && !fits(p.scale + 1, rooms.below), `${where}: room for more`);
        if (p.scrolls) assert.ok(!fits(1, rooms.beside) && !fits(1, rooms.below), `${where}: 1x fitted`);
      }
    }
  }
});

test("the screen alone keeps the zoom chosen", () => {
  const room = { width: 1366, height: 768 };
  assert.deepEqual(planAlone(room, "fit", SCREEN), { scale: 1, arrangement: "alone", crisp: true, scrolls: false });
  assert.deepEqual(planAlone(room, 2, SCREEN), { scale: 2, arrangement: "alone", crisp: true, scrolls: true });
  assert.deepEqual(planAlone(room, "smooth", SCREEN), { scale: 768 / 400, arrangement: "alone", crisp: false, scrolls: false });
  assert.deepEqual(planAlone({ width: 1920, height: 1080 }, "fit", SCREEN).scale, 2);
  assert.equal(planAlone({ width: 600, height: 300 }, "fit", SCREEN).scale, 1);
  assert.deepEqual(planAlone(room, "fit", SMALL), { scale: 3, arrangement: "alone", crisp: true, scrolls: false });
  assert.deepEqual(planAlone(room, "smooth", TALL).scale, 768 / 800);
});

test("zoom steps stay within 1x to 4x", () => {
  assert.deepEqual([step(1, -1), step(1, +1), step(4, +1), step(1.5, +1), step(1.5, -1)], [1, 2, 4, 2, 1]);
});

// A canvas as the page's is before any LOADED: the HTML default size.
function fakeCanvas() {
  return { width: 300, height: 150, attributes: {}, setAttribute(k, v) { this.attributes[k] = v; } };
}

test("a machine's LOADED sizes the canvas, its name and its title", () => {
  const canvas = fakeCanvas(), title = { textContent: "" };
  const resized = [];
  const noop = () => {};
  const view = {
    ctx: {}, console: { reset: noop }, onImage: noop, onStatus: noop, onSerial: noop, onFrameDrawn: noop,
    onConnection: noop, onNotice: noop,
    onLoaded: (backend) => resized.push(screenSize(canvas, title, backend)),
  };
  globalThis.requestAnimationFrame = noop;
  const backend = new Backend(view, { connected: true, attach() {}, send() {} });
  const loaded = (base, { width, height }) => backend.receive({ type: Message.LOADED, [Loaded.OK]: true,
    [Loaded.MACHINE]: "fake", [Loaded.LABEL]: "fake", [Loaded.BASE]: base, [Loaded.WIDTH]: width,
    [Loaded.HEIGHT]: height });
  for (const [base, screen, words, hex] of [
    [0x4000000, SCREEN, "640 by 400", "640 × 400 at 0x4000000"],
    [0x100000, SMALL, "320 by 200", "320 × 200 at 0x100000"],
    [0x100000, SMALL, "320 by 200", "320 × 200 at 0x100000"],
    [0x2000000, TALL, "480 by 800", "480 × 800 at 0x2000000"],
  ]) {
    loaded(base, screen);
    assert.deepEqual([canvas.width, canvas.height], [screen.width, screen.height], hex);
    assert.equal(canvas.attributes["aria-label"], `The virtual machine's screen, ${words} pixels`);
    assert.equal(title.textContent, hex);
  }
  // The same display again keeps the canvas, and with it the picture.
  assert.deepEqual(resized, [true, true, false, true]);
});
