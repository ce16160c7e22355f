// Pictures for the tests of what the worker sends: random words, and
// changes to them scattered, in runs across bands, at the edges, or none.
export const W = 640, H = 400;

export function random(seed) {
  return () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
}

// Changes to a picture: [x, y] pixels given a random source.
export const CHANGES = [
  ["none", () => []],
  ["one pixel in each corner", () => [[0, 0], [W - 1, 0], [0, H - 1], [W - 1, H - 1]]],
  ["a band across the screen", () => Array.from({ length: 5 * W }, (_, i) => [i % W, 200 + Math.floor(i / W)])],
  ["scattered", (r) => Array.from({ length: 500 }, () => [r() % W, r() % H])],
  ["a block across two bands", () => Array.from({ length: 400 }, (_, i) => [100 + (i % 20), 5 + Math.floor(i / 20)])],
  // One pixel next to each edge of a group of sixteen, where a compare
  // that reads several pixels at a time must still name the right column.
  ["beside the edges of groups", () => [[15, 1], [16, 2], [623, 3], [624, 4], [3, 9], [636, 9]]],
];

// { name, before, now, changed } for each case of CHANGES.
export function* pictures() {
  for (const [name, changes] of CHANGES) {
    const r = random(7);
    const before = Uint32Array.from({ length: W * H }, () => r());
    const now = before.slice();
    const changed = changes(r);
    for (const [x, y] of changed) now[y * W + x] = before[y * W + x] ^ 0x01000001;
    yield { name, before, now, changed };
  }
}

// The rows' extents that rowChanges gives for these changes, from the
// changes themselves.
export function extents(changed) {
  const rows = new Int32Array(2 * H).fill(-1);
  for (const [x, y] of changed) {
    if (rows[2 * y] < 0 || x < rows[2 * y]) rows[2 * y] = x;
    if (x > rows[2 * y + 1]) rows[2 * y + 1] = x;
  }
  return rows;
}
