// The page's back end (web/backend.js) over a transport that only records:
// the page's frame requests are the machine's flow control, so one is in
// flight at most, they go on while the display may change and stop once
// it cannot, and a frame is drawn where its rectangles say.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Backend } from "../../web/backend.js";
import { Control, Message, decodeFrame, encodeFrame } from "../../web/protocol.js";

let animation = [];
globalThis.requestAnimationFrame = (f) => animation.push(f);
globalThis.ImageData = class {
  constructor(data, width, height) { Object.assign(this, { data, width, height }); }
};

// Runs n display refreshes.
function refresh(n) {
  for (let i = 0; i < n; i++) {
    const due = animation;
    animation = [];
    for (const f of due) f();
  }
}

function setup() {
  animation = [];
  const drawn = [];
  const transport = { connected: true, sent: [], attach() {}, send(m) { this.sent.push(m.type); } };
  const noop = () => {};
  const view = {
    ctx: { putImageData: (image, x, y) => drawn.push([x, y, image.width, image.height, image.data]) },
    console: { reset: noop }, onLoaded: noop, onImage: noop, onStatus: noop, onSerial: noop,
    onFrameDrawn: noop, onConnection: noop, onNotice: noop,
  };
  const backend = new Backend(view, transport);
  backend.receive({ type: Message.LOADED, ok: true, machine: "m", label: "m", canBoot: false });
  const asked = () => transport.sent.filter((t) => t === Control.FRAME).length;
  return { backend, transport, drawn, asked };
}

const SAME = { type: Message.FRAME, same: true };

test("one frame request in flight at most, the next at the refresh after its answer", () => {
  const { backend, asked } = setup();
  refresh(5);
  assert.equal(asked(), 1);
  backend.receive(SAME);
  refresh(1);
  assert.equal(asked(), 2);
});

test("requests go on while the display may change, and stop once a frame shows nothing new", () => {
  for (const [state, goesOn] of [["running", true], ["unknown", true], ["paused", false],
    ["waiting", false], ["halted", false], ["fault", false], ["exited", false]]) {
    const { backend, asked } = setup();
    backend.receive({ type: Message.STATUS, state });
    for (let i = 0; i < 4; i++) {
      refresh(1);
      backend.receive(SAME);
    }
    refresh(3);
    assert.equal(asked() > 2, goesOn, `${state}: ${asked()} requests`);
  }
});

test("a socket that closes drops the request in flight; the page asks again on reconnecting", () => {
  const { backend, transport, asked } = setup();
  refresh(1);
  transport.connected = false;
  backend.onConnection();
  refresh(3);
  assert.equal(asked(), 1);
  transport.connected = true;
  backend.onConnection();
  refresh(1);
  assert.equal(asked(), 2);
});

test("a frame is drawn where its rectangles say, opaque", () => {
  const { backend, drawn } = setup();
  const pixels = Uint8Array.from({ length: 7 * 4 }, (_, i) => i);
  backend.receive(decodeFrame(encodeFrame({ rects: [1, 2, 3, 2, 9, 8, 1, 1], pixels })));
  assert.deepEqual(drawn.map((d) => d.slice(0, 4)), [[1, 2, 3, 2], [9, 8, 1, 1]]);
  const alpha = drawn.flatMap((d) => [...d[4]].filter((_, i) => i % 4 === 3));
  assert.ok(alpha.every((a) => a === 255), "alpha forced to 255");
  assert.deepEqual([...drawn[1][4].slice(0, 3)], [24, 25, 26]);
});
