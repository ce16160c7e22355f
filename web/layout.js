// Where the screen and the terminal go, and at what scale. Fit takes the
// largest whole scale that fits, so every guest pixel is the same number of
// screen pixels and glyph strokes stay even; a smooth (fractional) fit only
// on request, or when even 1x does not fit. The terminal goes beside the
// screen when that costs the screen no scale, else below it.
import { SCREEN_HEIGHT as HEIGHT, SCREEN_WIDTH as WIDTH } from "./vm.js";

export { HEIGHT, WIDTH };
export const ZOOM_STEPS = [1, 2, 3, 4];
const TERMINAL_MIN_WIDTH = 420;
const TERMINAL_MIN_HEIGHT = 160;
const GAP = 16; // the panes' padding and the gap between them, in CSS px
const TITLE = 28; // a pane's title row (style.css)

function scaleFor(width, height) {
  return Math.max(0, Math.min(width / WIDTH, height / HEIGHT));
}

// room: { width, height } for both panes (below the header); zoom: "fit",
// "smooth" or a whole number. Returns { scale, arrangement, crisp }.
export function plan(room, zoom) {
  const beside = { width: room.width - TERMINAL_MIN_WIDTH - 3 * GAP, height: room.height - 2 * GAP - TITLE };
  const below = { width: room.width - 2 * GAP, height: room.height - TERMINAL_MIN_HEIGHT - 3 * GAP - 2 * TITLE };
  if (typeof zoom === "number") {
    const fits = beside.width >= WIDTH * zoom;
    return { scale: zoom, arrangement: fits ? "beside" : "below", crisp: true };
  }
  const sBeside = scaleFor(beside.width, beside.height);
  const sBelow = scaleFor(below.width, below.height);
  if (zoom === "smooth") {
    const b = sBeside >= sBelow;
    return { scale: b ? sBeside : sBelow, arrangement: b ? "beside" : "below", crisp: false };
  }
  const iBeside = Math.floor(sBeside), iBelow = Math.floor(sBelow);
  if (iBeside >= 1 || iBelow >= 1) {
    const b = iBeside >= iBelow;
    return { scale: b ? iBeside : iBelow, arrangement: b ? "beside" : "below", crisp: true };
  }
  // Smaller than 1x: no whole scale fits, shrink rather than cut off.
  const b = sBeside >= sBelow;
  return { scale: b ? sBeside : sBelow, arrangement: b ? "beside" : "below", crisp: false };
}

// The screen alone (fullscreen): the largest whole scale, or smaller than 1x.
export function planAlone(room) {
  const s = scaleFor(room.width, room.height);
  return s >= 1 ? { scale: Math.floor(s), arrangement: "alone", crisp: true }
    : { scale: s, arrangement: "alone", crisp: false };
}

// The next zoom step up (+1) or down (-1) from the scale shown now.
export function step(scale, direction) {
  const current = direction > 0 ? Math.floor(scale) : Math.ceil(scale);
  const next = current + direction;
  return Math.min(ZOOM_STEPS[ZOOM_STEPS.length - 1], Math.max(ZOOM_STEPS[0], next));
}
