// A FRAME message over the bridge's socket is written by the bridge's C++
// (tools/bridge/frame.cpp) and read by the page (protocol.js): both ends
// on one fixture, byte for byte, and the page's decoder refuses what does
// not hold together.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { BINARY_FRAME, FRAME_HEADER_BYTES, FRAME_RECT_BYTES, Frame, Message, decodeFrame, encodeFrame } from "../../web/protocol.js";

const BUILD = process.env.QUORVEL_BUILD ?? "build";
const SAMPLE = join(BUILD, "tests", "bridge", "bridge_frame_sample");
if (!existsSync(SAMPLE)) {
  const ci = process.env.CI === "true";
  console.log(`${ci ? "FAIL: skipped under CI=true" : "SKIP"}: no ${SAMPLE} (the build makes it)`);
  process.exit(ci ? 1 : 77);
}

// The fixture of tests/bridge/frame_sample.cpp.
const RECTS = [1, 2, 3, 2, 639, 399, 1, 1];
const PIXELS = Uint8Array.from({ length: 7 * 4 }, (_, i) => (i * 37 + 1) & 0xff);
const FIXTURE = { rects: RECTS, pixels: PIXELS, instructions: 123456789012, frame: 41, whole: true };

function sample() {
  const bytes = execFileSync(SAMPLE);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
}

const counts = (m) => [m[Frame.INSTRUCTIONS], m[Frame.FRAME], m[Frame.WHOLE]];

test("the bridge writes the frame the page encodes, and the page reads it", () => {
  const written = sample();
  assert.deepEqual(new Uint8Array(written), new Uint8Array(encodeFrame(FIXTURE)));
  const m = decodeFrame(written);
  assert.equal(m.type, Message.FRAME);
  assert.deepEqual(m[Frame.RECTS], RECTS);
  assert.deepEqual(new Uint8Array(m[Frame.BUFFER]), PIXELS);
  assert.deepEqual(counts(m), [123456789012, 41, true]);
});

test("unknown counts and frame numbers read as null", () => {
  const m = decodeFrame(encodeFrame({ rects: [0, 0, 1, 1], pixels: new Uint8Array(4) }));
  assert.deepEqual(counts(m), [null, null, false]);
});

test("a message that does not hold together is refused", () => {
  const good = new Uint8Array(sample());
  const cases = [
    ["shorter than its header", good.slice(0, FRAME_HEADER_BYTES - 1)],
    ["another kind", Uint8Array.of(BINARY_FRAME + 1, ...good.slice(1))],
    ["a pixel short", good.slice(0, good.length - 1)],
    ["a pixel long", Uint8Array.of(...good, 0)],
    ["more rectangles than it holds", new Uint8Array(encodeFrame({ rects: Array(4 * 200).fill(0),
      pixels: new Uint8Array(0) })).slice(0, FRAME_HEADER_BYTES + FRAME_RECT_BYTES)],
  ];
  for (const [what, bytes] of cases) assert.equal(decodeFrame(bytes.buffer), null, what);
});
