// Where the screen and the terminal go, and at what scale. Fit takes the
// largest whole scale that fits, so every guest pixel is the same number of
// screen pixels and glyph strokes stay even; a smooth (fractional) fit only
// on request. Below 1x the guest's text cannot be read, so where not even
// 1x fits, fit stays at 1x and the page scrolls. The terminal goes beside
// the screen when that costs the screen no scale, else below it. The
// screen's size in guest pixels is the machine's display, as its LOADED
// message says (screenSize).
export const ZOOM_STEPS = [1, 2, 3, 4];
export const TERMINAL_MIN_WIDTH = 420;
export const TERMINAL_MIN_HEIGHT = 160;
export const GAP = 16; // the panes' padding and the gap between them, in CSS px
export const TITLE = 28; // a pane's title row (style.css)

function scaleFor(width, height, screen) {
  return Math.max(0, Math.min(width / screen.width, height / screen.height));
}

// The room each arrangement leaves the screen.
function rooms(room) {
  return {
    beside: { width: room.width - TERMINAL_MIN_WIDTH - 3 * GAP, height: room.height - 2 * GAP - TITLE },
    below: { width: room.width - 2 * GAP, height: room.height - TERMINAL_MIN_HEIGHT - 3 * GAP - 2 * TITLE },
  };
}

function fits(space, scale, screen) {
  return screen.width * scale <= space.width && screen.height * scale <= space.height;
}

// room: { width, height } for both panes (below the header); zoom: "fit",
// "smooth" or a whole number; screen: { width, height } in guest pixels.
// Returns { scale, arrangement, crisp, scrolls }: scrolls when the panes at
// that scale need more than the room.
export function plan(room, zoom, screen) {
  const { beside, below } = rooms(room);
  const result = (scale, arrangement, crisp) =>
    ({ scale, arrangement, crisp, scrolls: !fits(arrangement === "beside" ? beside : below, scale, screen) });
  if (typeof zoom === "number") return result(zoom, beside.width >= screen.width * zoom ? "beside" : "below", true);
  const sBeside = scaleFor(beside.width, beside.height, screen);
  const sBelow = scaleFor(below.width, below.height, screen);
  if (zoom === "smooth") {
    const b = sBeside >= sBelow;
    return result(b ? sBeside : sBelow, b ? "beside" : "below", false);
  }
  const iBeside = Math.floor(sBeside), iBelow = Math.floor(sBelow);
  if (iBeside >= 1 || iBelow >= 1) {
    const b = iBeside >= iBelow;
    return result(b ? iBeside : iBelow, b ? "beside" : "below", true);
  }
  // Not even 1x fits: 1x all the same, the terminal below at the full width.
  return result(1, "below", true);
}

// The screen alone (fullscreen): a whole-number zoom as chosen, smooth
// filling the room, fit at the largest whole scale (1x at least).
export function planAlone(room, zoom, screen) {
  const s = scaleFor(room.width, room.height, screen);
  const result = (scale, crisp) =>
    ({ scale, arrangement: "alone", crisp, scrolls: !fits(room, scale, screen) });
  if (typeof zoom === "number") return result(zoom, true);
  if (zoom === "smooth") return result(s, false);
  return result(Math.max(1, Math.floor(s)), true);
}

// The next zoom step up (+1) or down (-1) from the scale shown now.
export function step(scale, direction) {
  const current = direction > 0 ? Math.floor(scale) : Math.ceil(scale);
  const next = current + direction;
  return Math.min(ZOOM_STEPS[ZOOM_STEPS.length - 1], Math.max(ZOOM_STEPS[0], next));
}

// The canvas takes the machine's display (LOADED's base, width and height)
// and says so to a screen reader; the panel's title names it with its
// address. Whether the canvas was resized, which clears its picture: one of
// that size already keeps it.
export function screenSize(canvas, title, { base, width, height }) {
  canvas.setAttribute("aria-label", `The virtual machine's screen, ${width} by ${height} pixels`);
  title.textContent = `${width} × ${height} at 0x${base.toString(16)}`;
  if (canvas.width === width && canvas.height === height) return false;
  canvas.width = width;
  canvas.height = height;
  return true;
}
