// The page reads the machine's messages by the protocol's names only. A
// frozen group gives undefined for a name it does not have, so a misspelt
// Status.FSP or a field the protocol never named would read nothing and
// fail nowhere: these tests make either fail here.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { test } from "node:test";
import { Backend } from "../../web/backend.js";
import * as protocol from "../../web/protocol.js";

const { Control, ControlField, Frame, Loaded, Message, Notice, Serial, Status } = protocol;
const WEB = new URL("../../web/", import.meta.url);

// The protocol's groups of names, by their export's name.
const GROUPS = Object.fromEntries(Object.entries(protocol).filter(([, v]) => typeof v === "object" && Object.isFrozen(v) && !Array.isArray(v)));

test("every Group.NAME in the page's sources is a name its group has", () => {
  const unknown = [];
  let uses = 0;
  for (const file of readdirSync(WEB).filter((f) => f.endsWith(".js"))) {
    const text = readFileSync(new URL(file, WEB), "utf8");
    const imported = file === "protocol.js" ? Object.keys(GROUPS)
      : [...text.matchAll(/^import \{([^}]*)\} from "\.\/protocol\.js";$/gm)]
        .flatMap((m) => m[1].split(",").map((n) => n.trim()))
        .filter((n) => n in GROUPS);
    for (const group of imported)
      for (const m of text.matchAll(new RegExp(`\\b${group}\\.(\\w+)`, "g"))) {
        uses++;
        if (!Object.hasOwn(GROUPS[group], m[1])) unknown.push(`${file}: ${group}.${m[1]}`);
      }
  }
  assert.deepEqual(unknown, []);
  // The scan found the page's reads: it would pass vacuously otherwise.
  assert.ok(uses > 20, `${uses} uses`);
});

// A message whose fields are all its group's, each read recorded.
function watched(type, group, values) {
  const message = { type, ...Object.fromEntries(Object.values(group).map((name) => [name, values[name] ?? null])) };
  const read = new Set();
  const proxy = new Proxy(message, {
    get(target, key, receiver) {
      if (typeof key === "string" && key !== "type") read.add(key);
      return Reflect.get(target, key, receiver);
    },
  });
  return { proxy, read };
}

test("the back end reads no field of a message that the protocol does not name", () => {
  globalThis.requestAnimationFrame = () => {};
  globalThis.ImageData = class {
    constructor(data, width, height) { Object.assign(this, { data, width, height }); }
  };
  const noop = () => {};
  const view = {
    ctx: { putImageData: noop }, console: { reset: noop }, onLoaded: noop, onImage: noop, onStatus: noop,
    onSerial: noop, onFrameDrawn: noop, onConnection: noop, onNotice: noop,
  };
  const backend = new Backend(view, { connected: true, attach() {}, send() {} });
  const cases = [
    [Message.LOADED, Loaded, { [Loaded.OK]: true, [Loaded.WIDTH]: 2, [Loaded.HEIGHT]: 1 }],
    [Message.STATUS, Status, { [Status.STATE]: "running" }],
    [Message.SERIAL, Serial, { [Serial.BYTES]: Uint8Array.of(65) }],
    [Message.NOTICE, Notice, { [Notice.MESSAGE]: "a notice" }],
    [Message.FRAME, Frame, { [Frame.RECTS]: [0, 0, 2, 1], [Frame.BUFFER]: new Uint32Array(2).buffer, [Frame.SAME]: false }],
    [Message.FRAME, Frame, { [Frame.SAME]: true }],
  ];
  for (const [type, group, values] of cases) {
    const { proxy, read } = watched(type, group, values);
    backend.receive(proxy);
    const names = new Set(Object.values(group));
    assert.deepEqual([...read].filter((key) => !names.has(key)), [], type);
  }
});

test("every control the back end sends carries only the protocol's fields", () => {
  globalThis.requestAnimationFrame = () => {};
  const sent = [];
  const noop = () => {};
  const view = { ctx: {}, console: { reset: noop }, onLoaded: noop, onImage: noop, onConnection: noop };
  const backend = new Backend(view, { connected: true, attach() {}, send: (m) => sent.push(m) });
  backend.requestFrame();
  backend.pause();
  backend.resume();
  backend.stepFrame();
  backend.sendInput(Uint8Array.of(65));
  backend.setAsDrawn(true);
  backend.setSpeed("max");
  const types = new Set(Object.values(Control));
  const names = new Set(Object.values(ControlField));
  assert.equal(sent.length, 7);
  for (const m of sent) {
    assert.ok(types.has(m.type), m.type);
    assert.deepEqual(Object.keys(m).filter((key) => key !== "type" && !names.has(key)), [], m.type);
  }
});
