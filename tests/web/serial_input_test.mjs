// What is typed into the page's console on its way to the guest: the
// worker (web/worker.js, in a thread of its own as in the page) takes
// "input" messages between slices and gives them to COM1 through vm.js.
// The echo image (tests/vm/images/serial_echo.S) enables COM1's receive
// interrupt, waits in hlt and echoes every byte until a '.'.
// ctest-timeout: 120
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { Worker } from "node:worker_threads";
import { Stop, Vm } from "../../web/vm.js";

const BUILD = process.env.QUORVEL_BUILD ?? "build";
const WASM = join(BUILD, "web", "vm.wasm");
const ECHO = join(BUILD, "tests", "vm", "images", "serial_echo.elf");
const HALT = join(BUILD, "tests", "vm", "images", "halt.elf");
// The same echo by polling LSR and reading RBR, interrupts off.
const POLL = join(BUILD, "tests", "vm", "images", "serial_poll.elf");
const KERNEL = join(BUILD, "web", "kernel.elf");
const WAIT_MS = 30_000;
const READY = "ready\n";
const DONE = "\ndone\n";

if (![WASM, ECHO, HALT, POLL, KERNEL].every(existsSync)) {
  const ci = process.env.CI === "true";
  console.log(`${ci ? "FAIL: skipped under CI=true" : "SKIP"}: no ${WASM} or images (make web, make test build them)`);
  process.exit(ci ? 1 : 77);
}
const module = await WebAssembly.compile(readFileSync(WASM));
const pace = JSON.parse(readFileSync(new URL("../../web/pace.json", import.meta.url)));

// The worker's module with a dedicated worker's globals: postMessage, and
// onmessage called with { data }, messages held until the module is in.
const SHIM = `
const { parentPort, workerData } = require("node:worker_threads");
globalThis.postMessage = (m, transfer) => parentPort.postMessage(m, transfer);
globalThis.onmessage = null;
const held = [];
parentPort.on("message", (data) => (globalThis.onmessage ? globalThis.onmessage({ data }) : held.push(data)));
import(workerData).then(() => { for (const data of held) globalThis.onmessage({ data }); });
`;

// The page's side of one worker: every message kept, COM1 as text.
class Page {
  constructor(image) {
    this.worker = new Worker(SHIM, { eval: true, workerData: new URL("../../web/worker.js", import.meta.url).href });
    this.messages = [];
    this.serial = Buffer.alloc(0);
    this.waiters = [];
    this.worker.on("message", (m) => {
      this.messages.push(m);
      if (m.type === "serial") this.serial = Buffer.concat([this.serial, Buffer.from(m.bytes)]);
      this.waiters = this.waiters.filter((w) => !w());
    });
    this.worker.on("error", (err) => { this.error = err; this.waiters = this.waiters.filter((w) => !w()); });
    this.worker.postMessage({ type: "boot", module, image: new Uint8Array(readFileSync(image)).buffer, speed: "max", pace });
  }

  status() {
    return this.messages.filter((m) => m.type === "status").at(-1) ?? {};
  }

  // Resolves once holds() is true of this page, fails after WAIT_MS.
  until(holds, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${what}: not within ${WAIT_MS} ms; last status `
        + `${JSON.stringify(this.status())}, COM1 ${JSON.stringify(this.serial.toString("latin1").slice(-80))}`)), WAIT_MS);
      const check = () => {
        if (this.error) { clearTimeout(timer); reject(this.error); return true; }
        if (!holds(this)) return false;
        clearTimeout(timer);
        resolve();
        return true;
      };
      if (!check()) this.waiters.push(check);
    });
  }

  type(bytes) {
    const copy = Uint8Array.from(bytes);
    this.worker.postMessage({ type: "input", bytes: copy }, [copy.buffer]);
  }

  close() {
    return this.worker.terminate();
  }
}

const echoed = (p) => p.serial.subarray(READY.length);

test("typed bytes are echoed byte for byte; the guest waits between them", { timeout: 60_000 }, async () => {
  const p = new Page(ECHO);
  try {
    await p.until((q) => q.status().state === "waiting" && q.status().inputOn, "waiting, input on");
    assert.equal(p.serial.toString("latin1"), READY);
    // UTF-8 as the terminal sends it, Enter as CR, bytes the echo must not
    // change, in messages of one and of several bytes.
    const typed = [Buffer.from("hé"), Buffer.from("\r"), Buffer.from([0x00, 0x1b, 0x5b, 0x41, 0xff]), Buffer.from("?2 s")];
    let sent = Buffer.alloc(0);
    for (const bytes of typed) {
      p.type(bytes);
      sent = Buffer.concat([sent, bytes]);
      await p.until((q) => echoed(q).length === sent.length && q.status().state === "waiting", `echo of ${sent.length} bytes`);
      assert.deepEqual(echoed(p), sent);
    }
    p.type(Buffer.from("."));
    await p.until((q) => q.status().state === "halted", "halted after the '.'");
    assert.equal(p.serial.toString("latin1"), `${READY}${sent.toString("latin1")}.${DONE}`);
    assert.equal(p.status().inputDropped, 0);
    // A machine stopped for good takes nothing more.
    p.type(Buffer.from("x"));
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(p.serial.toString("latin1"), `${READY}${sent.toString("latin1")}.${DONE}`);
  } finally {
    await p.close();
  }
});

test("bytes beyond COM1's queue are dropped and counted, the rest echoed in order", { timeout: 60_000 }, async () => {
  const p = new Page(ECHO);
  try {
    await p.until((q) => q.status().inputOn, "input on");
    // Far more than any receive queue holds, in one message: the guest
    // reads none of it before the worker has offered all of it.
    const flood = Buffer.alloc(1 << 20, "a");
    p.type(flood);
    await p.until((q) => q.status().inputDropped > 0, "the drop counted");
    const dropped = p.status().inputDropped;
    assert.ok(dropped < flood.length, "nothing fitted");
    await p.until((q) => echoed(q).length === flood.length - dropped && q.status().state === "waiting", "the queue's echo");
    assert.ok(echoed(p).equals(flood.subarray(0, flood.length - dropped)));
    // Room again once the guest has read it.
    p.type(Buffer.from("b."));
    await p.until((q) => q.status().state === "halted", "halted");
    assert.equal(echoed(p).subarray(flood.length - dropped).toString(), `b.${DONE}`);
    assert.equal(p.status().inputDropped, dropped);
  } finally {
    await p.close();
  }
});

test("the repo's kernel does not read COM1", { timeout: 60_000 }, async () => {
  const p = new Page(KERNEL);
  try {
    await p.until((q) => q.serial.length > 0 && q.messages.filter((m) => m.type === "status").length >= 3, "a booting kernel");
    assert.equal(p.status().state, "running");
    assert.ok(p.messages.every((m) => m.type !== "status" || m.inputOn === false), "input on for the kernel");
  } finally {
    await p.close();
  }
});

// Not COM1's, but the same worker: the display it tells the page of is the
// module's, and the frames it sends are of that size.
test("the worker's LOADED names the module's display, and its first frame is all of it", { timeout: 60_000 }, async () => {
  const { base, width, height, bytes } = (await Vm.create(module)).screen;
  const p = new Page(KERNEL);
  try {
    await p.until((q) => q.messages.some((m) => m.type === "loaded"), "loaded");
    const loaded = p.messages.find((m) => m.type === "loaded");
    assert.deepEqual([loaded.ok, loaded.base, loaded.width, loaded.height], [true, base, width, height]);
    // Paused and as drawn: in whole frames a request between two entries
    // gets none.
    p.worker.postMessage({ type: "drawing", asDrawn: true });
    p.worker.postMessage({ type: "pause" });
    await p.until((q) => q.status().state === "paused" && q.status().instructions > 0, "paused");
    p.worker.postMessage({ type: "frame", buffer: null });
    await p.until((q) => q.messages.some((m) => m.type === "frame"), "a frame");
    const frame = p.messages.find((m) => m.type === "frame");
    assert.deepEqual(frame.rects, [0, 0, width, height]);
    assert.equal(frame.buffer.byteLength, bytes);
  } finally {
    await p.close();
  }
});

test("vm.js: a halt with interrupts on waits, one with them off ends the run", async () => {
  const cases = [
    // image, input after the first halt, COM1 at the end, waiting at the first halt, listening
    [ECHO, "ok.", `${READY}ok.${DONE}`, true, true],
    [HALT, "", "", false, false],
  ];
  for (const [image, input, want, waits, listens] of cases) {
    const vm = await Vm.create(module);
    assert.ok(vm.load(readFileSync(image)).ok, image);
    let got = "";
    const runToStop = () => {
      let r = Stop.BUDGET;
      for (let n = 0; n < 100 && r === Stop.BUDGET; n++) {
        r = vm.run(100_000);
        got += Buffer.from(vm.takeSerial() ?? []).toString("latin1");
      }
      return r;
    };
    assert.equal(runToStop(), Stop.HALTED, `${image}: ${vm.stopText()}`);
    assert.equal(vm.waiting(), waits, image);
    assert.equal(vm.listening(), listens, image);
    assert.match(vm.stopText(), /^halted/, image);
    // A waiting machine runs on (and goes on waiting) when nothing arrives.
    const at = vm.instructions();
    assert.equal(runToStop(), Stop.HALTED, image);
    assert.equal(vm.instructions(), at, image);
    if (input) assert.equal(vm.receive(Buffer.from(input)), input.length);
    if (input) assert.equal(runToStop(), Stop.HALTED, image);
    assert.equal(got, want, image);
    assert.equal(vm.waiting(), false, `${image}: still waiting at the end`);
  }
});

test("vm.js: what is offered to COM1 grows the module by a page at most", async () => {
  const vm = await Vm.create(module);
  assert.ok(vm.load(readFileSync(HALT)).ok);
  const before = vm.memory.buffer.byteLength;
  const flood = Buffer.alloc(8 << 20, "a");
  const taken = vm.receive(flood);
  assert.ok(taken > 0 && taken < flood.length, `${taken} of ${flood.length} taken`);
  assert.equal(vm.receive(flood), 0, "a full queue took more");
  assert.ok(vm.memory.buffer.byteLength - before <= 65536, "the module grew by more than a page");
});

test("vm.js: a guest that polls COM1 reads it, one that only sends does not", async () => {
  for (const [image, listens] of [[POLL, true], [KERNEL, false]]) {
    const vm = await Vm.create(module);
    assert.ok(vm.load(readFileSync(image)).ok, image);
    let got = "";
    for (let n = 0; n < 30; n++) {
      assert.equal(vm.run(100_000), Stop.BUDGET, `${image}: ${vm.stopText()}`);
      got += Buffer.from(vm.takeSerial() ?? []).toString("latin1");
    }
    assert.equal(vm.listening(), listens, image);
    if (!listens) continue;
    assert.equal(vm.receive(Buffer.from("ok.")), 3);
    let r = Stop.BUDGET;
    for (let n = 0; n < 10 && r === Stop.BUDGET; n++) {
      r = vm.run(100_000);
      got += Buffer.from(vm.takeSerial() ?? []).toString("latin1");
    }
    assert.equal(r, Stop.HALTED, vm.stopText());
    assert.equal(got, `${READY}ok.${DONE}`);
  }
});
