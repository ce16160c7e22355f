// What of the display changed since the picture the page has: the worker
// sends only those pixels and the page draws only them, so a refresh costs
// what moved rather than the whole screen. Pixels are 32-bit words; the
// screen is cut into bands of BAND_ROWS rows, and each band that changed
// gives one rectangle, from its leftmost to its rightmost changed column,
// or widens the one above it.
export const BAND_ROWS = 8;
const MERGE = 1.25;

// For each row of now (width * height words) the leftmost and rightmost
// column where it differs from before, in rows[2y] and rows[2y + 1]; -1
// and -1 where the row is the same. vm.wasm's qvm_display_rows gives the
// same for the machine's display, a few times faster.
export function rowChanges(now, before, width, height, rows = new Int32Array(2 * height)) {
  for (let y = 0; y < height; y++) {
    const row = y * width;
    let l = 0;
    while (l < width && now[row + l] === before[row + l]) l++;
    if (l === width) {
      rows[2 * y] = rows[2 * y + 1] = -1;
      continue;
    }
    let r = width - 1;
    while (now[row + r] === before[row + r]) r--;
    rows[2 * y] = l;
    rows[2 * y + 1] = r;
  }
  return rows;
}

// The rectangles [x, y, width, height, ...] that hold the changes of
// rowChanges' rows.
export function changedRects(rows, width, height) {
  const rects = [];
  for (let top = 0; top < height; top += BAND_ROWS) {
    const bottom = Math.min(top + BAND_ROWS, height);
    let left = width, right = -1;
    for (let y = top; y < bottom; y++) {
      if (rows[2 * y + 1] < 0) continue;
      if (rows[2 * y] < left) left = rows[2 * y];
      if (rows[2 * y + 1] > right) right = rows[2 * y + 1];
    }
    if (right < 0) continue;
    // A band right below the last rectangle joins it where that covers
    // little more than the two apart: fewer, larger rectangles to draw.
    const n = rects.length;
    if (n && rects[n - 3] + rects[n - 1] === top) {
      const [x, , w, h] = rects.slice(n - 4);
      const x0 = Math.min(x, left), x1 = Math.max(x + w, right + 1);
      if ((x1 - x0) * (h + bottom - top) <= MERGE * (w * h + (right - left + 1) * (bottom - top))) {
        rects.splice(n - 4, 4, x0, rects[n - 3], x1 - x0, h + bottom - top);
        continue;
      }
    }
    rects.push(left, top, right - left + 1, bottom - top);
  }
  return rects;
}

// Copies the rectangles of `from` into `out` one after the other, row by
// row, and into `kept` at their places (kept then equals from there);
// the words written.
export function packRects(from, rects, width, out, kept) {
  let at = 0;
  for (let i = 0; i < rects.length; i += 4) {
    const [x, y, w, h] = rects.slice(i, i + 4);
    for (let row = y; row < y + h; row++) {
      const line = from.subarray(row * width + x, row * width + x + w);
      out.set(line, at);
      kept.set(line, row * width + x);
      at += w;
    }
  }
  return at;
}

// Each rectangle's pixels in a packed buffer, as [x, y, w, h, bytes].
export function* unpackRects(buffer, rects) {
  let at = 0;
  for (let i = 0; i < rects.length; i += 4) {
    const [x, y, w, h] = rects.slice(i, i + 4);
    yield [x, y, w, h, new Uint8ClampedArray(buffer, at, w * h * 4)];
    at += w * h * 4;
  }
}
