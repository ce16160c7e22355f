// What the page and its machine say to each other, whichever machine it is:
// vm.wasm in a Web Worker (worker.js, over postMessage) or QEMU behind the
// bridge (tools/bridge, over one WebSocket). Every message is an object
// whose `type` is one of these words; the bridge's C++ reads the same lines
// (tools/bridge/CMakeLists.txt writes them into generated/protocol.h), so
// each stays one line of NAME: "word" pairs.

// From the machine to the page.
export const Message = Object.freeze({ LOADED: "loaded", STATUS: "status", SERIAL: "serial", RESET: "reset", FRAME: "frame", NOTICE: "notice" });

// From the page to the machine. FRAME asks for one frame: the machine sends
// one FRAME for each, and nothing unasked, so the page's refresh paces it.
export const Control = Object.freeze({ BOOT: "boot", FRAME: "frame", PAUSE: "pause", RESUME: "resume", STEP: "step", SPEED: "speed", INPUT: "input", DRAWING: "drawing", RESTART: "restart" });

// LOADED: ok and message (why a boot was refused), the machine's label for
// the page, its display (the guest-physical base, width and height in
// pixels, which the page's canvas takes) and what it can do. A machine
// without a capability never gets the controls it needs (boot, speed, step
// and drawing, input).
export const Loaded = Object.freeze({ OK: "ok", MESSAGE: "message", MACHINE: "machine", LABEL: "label", IMAGE: "image", BASE: "base", WIDTH: "width", HEIGHT: "height", CAN_BOOT: "canBoot", CAN_SET_SPEED: "canSetSpeed", CAN_STEP_FRAMES: "canStepFrames", CAN_INPUT: "canInput" });

// STATUS: state is running | paused | waiting | halted | fault | exited
// (| unknown before the machine says); report says why it stopped; speed is
// the pace asked (a multiple of the designed one, or "max"); the rates are
// null where not known; frame counts frame entries (null without one);
// instructions so far and `at`, the machine's clock when they were counted;
// COM1 bytes lost, whether the guest reads COM1 and typed bytes it dropped.
export const Status = Object.freeze({ STATE: "state", REPORT: "report", SPEED: "speed", ASKED_IPS: "askedIps", ACHIEVED_IPS: "achievedIps", ASKED_FPS: "askedFps", FPS: "fps", FRAME: "frame", INSTRUCTIONS: "instructions", AT: "at", SERIAL_LOST: "serialLost", INPUT_ON: "inputOn", INPUT_DROPPED: "inputDropped" });

// The states after which a machine runs no more until it boots again.
export const STOPPED = Object.freeze(["halted", "fault", "exited"]);

// FRAME carries the display's changed rectangles [x, y, w, h, ...] and
// their pixels packed one after the other, row by row (picture.js's
// packRects), with instructions (the count it shows, null where unknown),
// frame (frame entries so far, or null) and whole (it stands between two
// frames); or same: true when nothing changed since the frame sent last.
// Over a socket a frame is one binary message, little-endian:
//   u8 BINARY_FRAME, u8 flags (FRAME_WHOLE), u16 rectangle count,
//   u32 frame + 1 (0: none), f64 instructions (NaN: unknown),
//   u16 x, y, w, h per rectangle, then the packed pixels;
// and COM1's bytes are one binary message: u8 BINARY_SERIAL, then them.
export const BINARY_FRAME = 1;
export const BINARY_SERIAL = 2;
export const FRAME_WHOLE = 1;
export const FRAME_HEADER_BYTES = 16;
export const RECT_BYTES = 8;

// A socket's FRAME message: pixels is a Uint8Array of the packed words.
export function encodeFrame({ rects, pixels, instructions = null, frame = null, whole = false }) {
  const count = rects.length / 4;
  const at = FRAME_HEADER_BYTES + count * RECT_BYTES;
  const bytes = new Uint8Array(at + pixels.byteLength);
  const head = new DataView(bytes.buffer);
  head.setUint8(0, BINARY_FRAME);
  head.setUint8(1, whole ? FRAME_WHOLE : 0);
  head.setUint16(2, count, true);
  head.setUint32(4, frame === null ? 0 : frame + 1, true);
  head.setFloat64(8, instructions === null ? NaN : instructions, true);
  rects.forEach((v, i) => head.setUint16(FRAME_HEADER_BYTES + 2 * i, v, true));
  bytes.set(pixels, at);
  return bytes.buffer;
}

// The FRAME message a binary one carries, shaped as the worker posts it
// (its pixels in a buffer of their own), or null for a malformed one.
export function decodeFrame(data) {
  if (data.byteLength < FRAME_HEADER_BYTES) return null;
  const head = new DataView(data);
  if (head.getUint8(0) !== BINARY_FRAME) return null;
  const count = head.getUint16(2, true);
  const at = FRAME_HEADER_BYTES + count * RECT_BYTES;
  if (data.byteLength < at) return null;
  const rects = [];
  let words = 0;
  for (let i = 0; i < count * 4; i++) rects.push(head.getUint16(FRAME_HEADER_BYTES + 2 * i, true));
  for (let i = 0; i < rects.length; i += 4) words += rects[i + 2] * rects[i + 3];
  if (data.byteLength !== at + words * 4) return null;
  const frame = head.getUint32(4, true);
  const instructions = head.getFloat64(8, true);
  return {
    type: Message.FRAME, rects, buffer: data.slice(at), whole: (head.getUint8(1) & FRAME_WHOLE) !== 0,
    frame: frame === 0 ? null : frame - 1, instructions: Number.isNaN(instructions) ? null : instructions,
  };
}
