// The machine in this page: vm.wasm in a Web Worker (worker.js). Each boot
// gets a worker of its own, so an image the loader refuses never touches the
// machine that runs: the new worker is dropped and the old one goes on.
import { unpackRects } from "./picture.js";
import { opaque } from "./vm.js";

const DEFAULT_IMAGE = "kernel.elf";
// The loader's bound on an image file and its words for a larger one
// (vm/loader/pvh.h; tests/web/image_bound_test.mjs holds them equal to
// vm.wasm's): the page refuses such a file by its size, unread.
export const MAX_IMAGE_BYTES = 256 * 2 ** 20;
export const TOO_LARGE = `larger than ${MAX_IMAGE_BYTES / 2 ** 20} MiB, the largest image file the loader takes`;
// The pace the animation was designed for and the symbol of its frame entry.
const PACE = "pace.json";

async function fetchFile(name, as) {
  const r = await fetch(name);
  if (!r.ok) throw new Error(`${name}: ${r.status} ${r.statusText}`);
  return r[as]();
}

// Streaming compilation needs the server to call the file application/wasm;
// a server that does not still gets the machine, compiled from its bytes.
async function compileMachine() {
  const r = await fetch("vm.wasm");
  if (!r.ok) throw new Error(`vm.wasm: ${r.status} ${r.statusText}`);
  try {
    return await WebAssembly.compileStreaming(r.clone());
  } catch {
    return WebAssembly.compile(await r.arrayBuffer());
  }
}

export class WorkerBackend {
  constructor(view) {
    this.view = view;
    this.machine = "browser";
    this.label = "this browser: WebAssembly in a Web Worker";
    this.canBoot = true;
    this.canSetSpeed = true;
    this.maxImageBytes = MAX_IMAGE_BYTES;
    this.tooLarge = TOO_LARGE;
    this.kernelName = DEFAULT_IMAGE;
    this.kernel = null; // the kernel's bytes, to boot it again after another image
    this.connected = true;
    this.serialConnected = true;
    this.worker = null;
    this.image = null; // { bytes, name } of the running image
    this.speed = 1;
    this.awaitingFrame = false;
    this.spare = null; // the display buffer back from the worker, for the next frame
    this.frameSeq = 0;
    this.running = false; // the machine runs, so its display changes
    this.stale = false; // the display may differ from the frame drawn last
    this.refreshing = false; // a refresh loop is under way
    this.asDrawn = false;
    this.canStepFrames = true;
    this.canInput = true;
    this.booting = 0; // boots under way
    this.pauseAdopted = false; // a pause asked during one
  }

  async start() {
    const [module, image, pace] = await Promise.all([
      compileMachine(), fetchFile(DEFAULT_IMAGE, "arrayBuffer"), fetchFile(PACE, "json"),
    ]);
    this.module = module;
    this.kernel = image;
    this.pace = pace;
    const result = await this.boot(image, DEFAULT_IMAGE);
    if (!result.ok) this.view.onStatus({ state: "fault", report: result.message });
  }

  // Boots image (an ArrayBuffer) in a new worker; resolves { ok, message }.
  boot(image, name) {
    this.booting++;
    const settle = (result) => {
      if (--this.booting === 0) this.pauseAdopted = false;
      return result;
    };
    return new Promise((resolve) => {
      const worker = new Worker("worker.js", { type: "module" });
      worker.onerror = (e) => {
        worker.terminate();
        resolve(settle({ ok: false, message: `the machine's worker failed: ${e.message}` }));
      };
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.type !== "loaded") return;
        if (!m.ok) {
          worker.terminate();
          resolve(settle({ ok: false, message: m.message }));
          return;
        }
        this.adopt(worker, image, name);
        resolve(settle({ ok: true, message: "" }));
      };
      worker.postMessage({ type: "boot", module: this.module, image: image.slice(0),
        speed: this.speed, pace: this.pace, asDrawn: this.asDrawn });
    });
  }

  adopt(worker, image, name) {
    if (this.worker) this.worker.terminate();
    this.worker = worker;
    this.image = { bytes: image, name };
    this.awaitingFrame = false;
    this.running = true;
    this.wake();
    this.view.console.reset();
    this.view.onImage(name);
    worker.onmessage = (event) => this.receive(event.data);
    if (this.pauseAdopted) worker.postMessage({ type: "pause" });
  }

  receive(m) {
    switch (m.type) {
      case "serial": this.view.onSerial(m.bytes); break;
      case "status":
        this.running = m.state === "running";
        this.wake();
        this.view.onStatus(m);
        break;
      case "frame":
        this.awaitingFrame = false;
        if (m.same) this.stale = false;
        else {
          // Only what changed since the picture before.
          let bytes = 0;
          for (const [x, y, w, h, pixels] of unpackRects(m.buffer, m.rects)) {
            this.view.ctx.putImageData(new ImageData(opaque(pixels), w, h), x, y);
            bytes += pixels.length;
          }
          this.view.onFrameDrawn(++this.frameSeq, m.instructions, new Uint8ClampedArray(m.buffer, 0, bytes),
            { frame: m.frame, whole: m.whole });
        }
        this.spare = m.buffer ?? null;
        break;
    }
  }

  // A frame request per display refresh while the display may change: while
  // the machine runs, and after it stops until a frame shows nothing new.
  // A paused or stopped machine costs the page no refresh at all, and a
  // hidden tab none either (the browser runs no animation frames there).
  wake() {
    this.stale = true;
    if (this.refreshing) return;
    this.refreshing = true;
    requestAnimationFrame(() => this.refresh());
  }

  refresh() {
    if (!this.running && !this.stale) {
      this.refreshing = false;
      return;
    }
    this.requestFrame();
    requestAnimationFrame(() => this.refresh());
  }

  // One display copy in flight at most, in the one buffer that goes back
  // and forth.
  requestFrame() {
    if (!this.worker || this.awaitingFrame) return;
    this.awaitingFrame = true;
    const buffer = this.spare;
    this.spare = null;
    this.worker.postMessage({ type: "frame", buffer }, buffer ? [buffer] : []);
  }

  // A pause asked while a boot is under way holds for the machine it brings
  // too: the person pressed it on what they saw, which that boot replaces.
  pause() {
    if (this.booting) this.pauseAdopted = true;
    this.worker?.postMessage({ type: "pause" });
  }
  // Typed bytes for COM1 (a Uint8Array, handed over).
  sendInput(bytes) { this.worker?.postMessage({ type: "input", bytes }, [bytes.buffer]); }
  // On to the next frame entry, paused.
  stepFrame() { this.worker?.postMessage({ type: "step" }); }
  // Whole frames (false), or the display as the guest writes it.
  setAsDrawn(asDrawn) {
    this.asDrawn = asDrawn;
    this.worker?.postMessage({ type: "drawing", asDrawn });
    this.wake();
  }
  resume() {
    this.pauseAdopted = false;
    this.worker?.postMessage({ type: "resume" });
  }
  setSpeed(speed) {
    this.speed = speed;
    this.worker?.postMessage({ type: "speed", speed });
  }
  restart() {
    return this.boot(this.image.bytes, this.image.name);
  }
  bootKernel() {
    return this.boot(this.kernel, DEFAULT_IMAGE);
  }
}
