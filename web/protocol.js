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

// What a control carries beside its type: SPEED its speed; DRAWING asDrawn
// (the display as the guest writes it, not whole frames); INPUT the typed
// bytes for COM1 (a Uint8Array); FRAME the display buffer the page hands
// back (none over a socket); BOOT the compiled module, the image's bytes,
// its pace (pace.json), and the speed and asDrawn to start with.
export const ControlField = Object.freeze({ SPEED: "speed", AS_DRAWN: "asDrawn", BYTES: "bytes", BUFFER: "buffer", MODULE: "module", IMAGE: "image", PACE: "pace" });

// LOADED: ok and message (why a boot was refused), the machine's label for
// the page, its display (the guest-physical base, width and height in
// pixels, which the page's canvas takes) and what it can do. A machine
// without a capability never gets the controls it needs (boot, speed, step
// and drawing, input).
export const Loaded = Object.freeze({ OK: "ok", MESSAGE: "message", MACHINE: "machine", LABEL: "label", IMAGE: "image", BASE: "base", WIDTH: "width", HEIGHT: "height", CAN_BOOT: "canBoot", CAN_SET_SPEED: "canSetSpeed", CAN_STEP_FRAMES: "canStepFrames", CAN_INPUT: "canInput" });

// STATUS: state is running | paused | waiting | halted | fault | exited
// (| unknown before the machine says); report says why it stopped, and is
// null while there is nothing to say (never ""); speed is the pace asked (a
// multiple of the designed one, or "max"); the rates are null where not
// known; frame counts frame entries (null without one); instructions so far
// and `at`, the machine's clock when they were counted; COM1 bytes lost,
// whether the guest reads COM1 and typed bytes it dropped.
export const Status = Object.freeze({ STATE: "state", REPORT: "report", SPEED: "speed", ASKED_IPS: "askedIps", ACHIEVED_IPS: "achievedIps", ASKED_FPS: "askedFps", FPS: "fps", FRAME: "frame", INSTRUCTIONS: "instructions", AT: "at", SERIAL_LOST: "serialLost", INPUT_ON: "inputOn", INPUT_DROPPED: "inputDropped" });

// The bridge's /status is its STATUS message with these beside it: the
// socket's path, where the page finds the bridge (a static site's file of
// that name has none), the image's instructions per frame as the build
// measured them (null: unknown), the serial log's length and the pages open.
export const BridgeStatus = Object.freeze({ SOCKET: "socket", INSTRUCTIONS_PER_FRAME: "instructionsPerFrame", SERIAL_BYTES: "serialBytes", VIEWERS: "viewers" });

// SERIAL: COM1's bytes (a Uint8Array). NOTICE: a line for the person, such
// as why a control failed.
export const Serial = Object.freeze({ BYTES: "bytes" });
export const Notice = Object.freeze({ MESSAGE: "message" });

// The states after which a machine runs no more until it boots again.
export const STOPPED = Object.freeze(["halted", "fault", "exited"]);

// FRAME carries the display's changed rectangles [x, y, w, h, ...] and
// their pixels packed one after the other, row by row, in buffer
// (picture.js's packRects), with instructions (the count it shows, null
// where unknown), frame (frame entries so far, or null) and whole (it stands
// between two frames); or same: true when nothing changed since the frame
// sent last (with buffer, the page's own handed back, where it sent one).
export const Frame = Object.freeze({ RECTS: "rects", BUFFER: "buffer", INSTRUCTIONS: "instructions", FRAME: "frame", WHOLE: "whole", SAME: "same" });

// Over a socket a frame is one binary message, little-endian: a header of
// these fields in this order, each of the DataView type it names (KIND is
// BINARY_FRAME, FLAGS holds FLAG_WHOLE, COUNT counts the rectangles, FRAME
// is frame + 1 or 0 for none, INSTRUCTIONS is NaN where unknown), then each
// rectangle's fields, then the packed pixels; and COM1's bytes are one
// binary message: a byte BINARY_SERIAL, then them. KIND stays first: a
// binary message's first byte says which of the two it is.
export const FrameHeader = Object.freeze({ KIND: "Uint8", FLAGS: "Uint8", COUNT: "Uint16", FRAME: "Uint32", INSTRUCTIONS: "Float64" });
export const FrameRect = Object.freeze({ X: "Uint16", Y: "Uint16", W: "Uint16", H: "Uint16" });
export const BINARY_FRAME = 1;
export const BINARY_SERIAL = 2;
export const FLAG_WHOLE = 1;

// A layout's fields at their offsets, one after the other, and its size.
function layout(fields) {
  const at = {};
  let bytes = 0;
  for (const [name, type] of Object.entries(fields)) {
    at[name] = bytes;
    bytes += globalThis[`${type}Array`].BYTES_PER_ELEMENT;
  }
  return {
    bytes,
    write: (view, base, values) => {
      for (const [name, type] of Object.entries(fields)) view[`set${type}`](base + at[name], values[name], true);
    },
    read: (view, base) =>
      Object.fromEntries(Object.entries(fields).map(([name, type]) => [name, view[`get${type}`](base + at[name], true)])),
  };
}
const HEADER = layout(FrameHeader);
const RECT = layout(FrameRect);
export const FRAME_HEADER_BYTES = HEADER.bytes;
export const FRAME_RECT_BYTES = RECT.bytes;

// A socket's FRAME message: pixels is a Uint8Array of the packed words.
export function encodeFrame({ rects, pixels, instructions = null, frame = null, whole = false }) {
  const count = rects.length / 4;
  const at = FRAME_HEADER_BYTES + count * FRAME_RECT_BYTES;
  const bytes = new Uint8Array(at + pixels.byteLength);
  const view = new DataView(bytes.buffer);
  HEADER.write(view, 0, {
    KIND: BINARY_FRAME, FLAGS: whole ? FLAG_WHOLE : 0, COUNT: count, FRAME: frame === null ? 0 : frame + 1,
    INSTRUCTIONS: instructions === null ? NaN : instructions,
  });
  for (let i = 0; i < count; i++) {
    const [X, Y, W, H] = rects.slice(4 * i, 4 * i + 4);
    RECT.write(view, FRAME_HEADER_BYTES + i * FRAME_RECT_BYTES, { X, Y, W, H });
  }
  bytes.set(pixels, at);
  return bytes.buffer;
}

// The FRAME message a binary one carries, shaped as the worker posts it
// (its pixels in a buffer of their own), or null for a malformed one.
export function decodeFrame(data) {
  if (data.byteLength < FRAME_HEADER_BYTES) return null;
  const view = new DataView(data);
  const head = HEADER.read(view, 0);
  if (head.KIND !== BINARY_FRAME) return null;
  const at = FRAME_HEADER_BYTES + head.COUNT * FRAME_RECT_BYTES;
  if (data.byteLength < at) return null;
  const rects = [];
  let words = 0;
  for (let i = 0; i < head.COUNT; i++) {
    const { X, Y, W, H } = RECT.read(view, FRAME_HEADER_BYTES + i * FRAME_RECT_BYTES);
    rects.push(X, Y, W, H);
    words += W * H;
  }
  if (data.byteLength !== at + words * 4) return null;
  return {
    type: Message.FRAME, [Frame.RECTS]: rects, [Frame.BUFFER]: data.slice(at), [Frame.WHOLE]: (head.FLAGS & FLAG_WHOLE) !== 0,
    [Frame.FRAME]: head.FRAME === 0 ? null : head.FRAME - 1,
    [Frame.INSTRUCTIONS]: Number.isNaN(head.INSTRUCTIONS) ? null : head.INSTRUCTIONS,
  };
}
