// The machine in this page, vm.wasm in a Web Worker (worker.js): a transport
// of the page's back end (backend.js). Each boot gets a worker of its own,
// so an image the loader refuses never touches the machine that runs: the
// new worker is dropped and the old one goes on.
import { Control, ControlField, Loaded, Message, Status } from "./protocol.js";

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

export class WorkerTransport {
  constructor() {
    this.kernelName = DEFAULT_IMAGE;
    this.maxImageBytes = MAX_IMAGE_BYTES;
    this.tooLarge = TOO_LARGE;
    this.kernel = null; // the kernel's bytes, to boot it again after another image
    this.connected = true;
    this.worker = null;
    this.image = null; // { bytes, name } of the running image
    this.booting = 0; // boots under way
    this.pauseAdopted = false; // a pause asked during one
  }

  attach(backend) { this.backend = backend; }

  async start() {
    const [module, image, pace] = await Promise.all([
      compileMachine(), fetchFile(DEFAULT_IMAGE, "arrayBuffer"), fetchFile(PACE, "json"),
    ]);
    this.module = module;
    this.kernel = image;
    this.pace = pace;
    const result = await this.boot(image, DEFAULT_IMAGE);
    if (!result.ok) this.backend.receive({ type: Message.STATUS, [Status.STATE]: "fault", [Status.REPORT]: result.message });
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
        if (m.type !== Message.LOADED) return;
        if (!m[Loaded.OK]) {
          worker.terminate();
          resolve(settle({ ok: false, message: m[Loaded.MESSAGE] }));
          return;
        }
        this.adopt(worker, image, name, m);
        resolve(settle({ ok: true, message: "" }));
      };
      worker.postMessage({ type: Control.BOOT, [ControlField.MODULE]: this.module, [ControlField.IMAGE]: image.slice(0),
        [ControlField.SPEED]: this.backend.speed, [ControlField.PACE]: this.pace,
        [ControlField.AS_DRAWN]: this.backend.asDrawn });
    });
  }

  adopt(worker, image, name, loaded) {
    if (this.worker) this.worker.terminate();
    this.worker = worker;
    this.image = { bytes: image, name };
    this.backend.receive({ ...loaded, [Loaded.IMAGE]: name });
    worker.onmessage = (event) => this.backend.receive(event.data);
    if (this.pauseAdopted) worker.postMessage({ type: Control.PAUSE });
  }

  // A pause asked while a boot is under way holds for the machine it brings
  // too: the person pressed it on what they saw, which that boot replaces.
  send(message, transfer = []) {
    if (message.type === Control.PAUSE && this.booting) this.pauseAdopted = true;
    if (message.type === Control.RESUME) this.pauseAdopted = false;
    this.worker?.postMessage(message, transfer);
  }

  restart() {
    return this.boot(this.image.bytes, this.image.name);
  }
  bootKernel() {
    return this.boot(this.kernel, DEFAULT_IMAGE);
  }
}
