// The machine compiled to WebAssembly (vm/wasm/exports.cpp), as one object.
// Used by the page's worker and by the benchmarks under node; it needs
// nothing of a browser. Guest RAM lives in the module's linear memory.
// Guest instructions per second at speed 1 where the pace is in
// instructions: an image without the frame entry of pace.json, and the boot
// before the first frame.
export const BASE_RATE = 125e6;

// What run() returns: why the machine stopped (vm/wasm/exports.cpp).
export const Stop = Object.freeze({ BUDGET: 1, HALTED: 2, FAULT: 3, TRIPLE_FAULT: 4, BREAKPOINT: 5 });

const WASM_PAGE = 65536;
// The display's pixels are 32-bit words, as the page's frames carry them.
const PIXEL_BYTES = 4;

// Sets every pixel's alpha to 255 in place: the guest's alpha is not shown.
// Signed words keep the loop in small integers (0xff000000 in a Uint32Array
// is a double), four to a step: twice as fast as the plain loop in V8.
const ALPHA = -0x1000000; // 0xff000000 as an int32
export function opaque(pixels) {
  const words = new Int32Array(pixels.buffer, pixels.byteOffset, pixels.byteLength >> 2);
  const n = words.length, whole = n & ~3;
  let i = 0;
  for (; i < whole; i += 4) {
    words[i] |= ALPHA;
    words[i + 1] |= ALPHA;
    words[i + 2] |= ALPHA;
    words[i + 3] |= ALPHA;
  }
  for (; i < n; i++) words[i] |= ALPHA;
  return pixels;
}

// What vm.wasm imports: the JIT's compile and release (vm/jit/jit.h). A
// compiled block is a module of its own that shares the machine's memory
// and function table; its functions go into table slots past the module's
// own, reused once the machine has dropped every block. The machine runs
// on whatever is installed, so any failure to compile or install a block
// (a module the engine refuses is a bug in the JIT) stops the run for good
// with the engine's words.
export function machineImports(exports) {
  let base = -1, next = -1;
  const env = {
    qvm_jit_compile(at, len, count) {
      try {
        const x = exports();
        const table = x.__indirect_function_table;
        const module = new WebAssembly.Module(new Uint8Array(x.memory.buffer, at, len));
        const instance = new WebAssembly.Instance(module, { env: { memory: x.memory, table } });
        if (base < 0) base = next = table.length;
        if (next + count > table.length) table.grow(next + count - table.length);
        const first = next;
        for (let i = 0; i < count; i++) table.set(first + i, instance.exports[String(i)]);
        next += count;
        return first;
      } catch (err) {
        const words = `the JIT's block could not be compiled or installed: ${err.message}`;
        throw new JitError(words);
      }
    },
    qvm_jit_release() {
      const table = exports().__indirect_function_table;
      for (let i = base; i < next; i++) table.set(i, null);
      next = base;
    },
  };
  return { env };
}

export class JitError extends Error {}

export class Vm {
  // module: a compiled WebAssembly.Module. jitThreshold: entries of a block
  // before it is compiled (0: never; undefined: the machine's default).
  static async create(module, { jitThreshold } = {}) {
    let vm = null;
    const instance = await WebAssembly.instantiate(module, machineImports(() => vm.x));
    vm = new Vm(instance);
    if (jitThreshold !== undefined) vm.x.qvm_jit_threshold(jitThreshold);
    return vm;
  }

  constructor(instance) {
    this.x = instance.exports;
    this.broken = "";
    this.inbox = null; // where receive() copies bytes in linear memory
    this.memory = this.x.memory;
    if (this.x.__wasm_call_ctors) this.x.__wasm_call_ctors();
    this.ram = this.x.qvm_ram();
    this.ramBytes = Number(this.x.qvm_ram_bytes());
    // The machine's display, as the module has it (vm/devices/display.h):
    // its guest-physical base, its size in pixels and in bytes.
    const width = this.x.qvm_display_width(), height = this.x.qvm_display_height();
    this.screen = Object.freeze({ base: this.x.qvm_display_base(), width, height,
      bytes: width * height * PIXEL_BYTES });
    if (width === 0 || height === 0 || this.screen.base + this.screen.bytes > this.ramBytes) {
      throw new Error(`vm.wasm's display (${width} x ${height} at ${this.screen.base}) is not in its RAM`);
    }
  }

  // The processor's state (registers, flags, control and segment registers,
  // instructions retired, writes dropped) and the last run's stop report,
  // each as an object of BigInts named by the module.
  cpuState() {
    return this.#words(this.x.qvm_cpu_state(), this.x.qvm_cpu_state_names());
  }

  stopState() {
    return this.#words(this.x.qvm_stop_state(), this.x.qvm_stop_state_names());
  }

  #words(at, namesAt) {
    const names = this.text(namesAt).split(" ");
    const words = new BigUint64Array(this.memory.buffer, at, names.length);
    return Object.fromEntries(names.map((name, i) => [name, words[i]]));
  }

  bytes(at, length) {
    return new Uint8Array(this.memory.buffer, at, length);
  }

  text(at) {
    const all = new Uint8Array(this.memory.buffer);
    let end = at;
    while (all[end] !== 0) end++;
    return new TextDecoder("utf-8").decode(all.subarray(at, end));
  }

  // Boots a PVH image; { ok, message } with the loader's words on refusal.
  // The image is copied into fresh pages past everything the module uses.
  load(image) {
    const bytes = new Uint8Array(image);
    const pages = Math.ceil(Math.max(bytes.length, 1) / WASM_PAGE);
    const at = this.memory.grow(pages) * WASM_PAGE;
    this.bytes(at, bytes.length).set(bytes);
    const ok = this.x.qvm_load(at, bytes.length) === 0;
    return { ok, message: ok ? "" : this.text(this.x.qvm_message()) };
  }

  // Runs at most n instructions; one of Stop. A JIT failure leaves the
  // machine in no state to go on: it stays stopped, the failure its report.
  run(n) {
    if (this.broken) return Stop.FAULT;
    try {
      return this.x.qvm_run(BigInt(Math.max(0, Math.floor(n))));
    } catch (err) {
      if (!(err instanceof JitError)) throw err;
      this.broken = err.message;
      return Stop.FAULT;
    }
  }

  // Runs stop (Stop.BREAKPOINT) before the instruction at rip; the next run
  // goes on from there. False when the machine's breakpoints are all taken.
  addBreakpoint(rip) {
    return this.x.qvm_breakpoint_add(BigInt(rip)) === 1;
  }

  removeBreakpoint(rip) {
    this.x.qvm_breakpoint_remove(BigInt(rip));
  }

  // Blocks compiled to WebAssembly so far.
  jitBlocks() {
    return Number(this.x.qvm_jit_blocks());
  }

  instructions() {
    return Number(this.x.qvm_instructions());
  }

  // The machine's time in nanoseconds: one per instruction retired, plus
  // what hlt waited; a run's budget is spent in it.
  clock() {
    return Number(this.x.qvm_clock());
  }

  // COM1 bytes written since the last call, as a copy.
  takeSerial() {
    const n = this.x.qvm_serial_pending();
    if (n === 0) return null;
    const out = this.bytes(this.x.qvm_serial_data(), n).slice();
    this.x.qvm_serial_clear();
    return out;
  }

  // COM1 bytes dropped because the page did not drain them in time.
  serialLost() {
    return Number(this.x.qvm_serial_lost());
  }

  // Bytes for COM1 to receive, as the guest reads them; how many fitted in
  // its queue (the rest is lost, as typed into a full buffer). They go in
  // through one page of linear memory, grown the first time, so that
  // however much is pasted the module grows by a page at most.
  receive(bytes) {
    this.inbox ??= this.memory.grow(1) * WASM_PAGE;
    let taken = 0;
    while (taken < bytes.length) {
      const part = bytes.subarray(taken, taken + WASM_PAGE);
      this.bytes(this.inbox, part.length).set(part);
      const fitted = this.x.qvm_serial_receive(this.inbox, part.length);
      taken += fitted;
      if (fitted < part.length) break;
    }
    return taken;
  }

  // Whether the guest reads COM1's input (vm/wasm/exports.cpp says how it
  // is seen).
  listening() {
    return this.x.qvm_serial_listening() === 1;
  }

  // The last Stop.HALTED was hlt with interrupts on: an interrupt (a byte
  // COM1 receives) wakes it, and the next run goes on.
  waiting() {
    return this.x.qvm_waiting() === 1;
  }

  // Why the machine stopped, in words (empty while it runs).
  stopText() {
    if (this.broken) return this.broken;
    return this.text(this.x.qvm_stop_text());
  }

  // A live view of the RGBA display in guest RAM.
  display() {
    return this.bytes(this.ram + this.screen.base, this.screen.bytes);
  }

  // The picture of the display a front end keeps in the module, and where
  // each row of the display differs from it now (as picture.js's
  // rowChanges says). Views of the module's memory: taken anew each time,
  // as one taken before the memory grew is empty.
  shownPicture() {
    return new Uint32Array(this.memory.buffer, this.x.qvm_shown(), this.screen.bytes / 4);
  }

  displayRows() {
    return new Int32Array(this.memory.buffer, this.x.qvm_display_rows(), 2 * this.screen.height);
  }

  peek32(address) {
    return new DataView(this.memory.buffer, this.ram + address, 4).getUint32(0, true);
  }
}
