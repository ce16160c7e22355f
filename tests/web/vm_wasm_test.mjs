// vm.wasm through vm.js, as the worker and the benchmarks use it: the
// exports' boundary (image bytes in, the loader's words out, RAM where the
// display is, COM1 drained once), on the site's own files.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { Stop, Vm, machineImports, opaque } from "../../web/vm.js";
import { extents, pictures } from "./picture_changes.mjs";

const SITE = join(process.env.QUORVEL_BUILD ?? "build", "web");
// Without the wasm32 toolchain the build makes no vm.wasm: skipped (exit 77,
// tests/outcome.py's code), which CI, where set-up installs it, counts as failed.
if (!existsSync(join(SITE, "vm.wasm"))) {
  const ci = process.env.CI === "true";
  console.log(`${ci ? "FAIL: skipped under CI=true" : "SKIP"}: no ${SITE}/vm.wasm (tools/setup.sh installs the wasm32 toolchain)`);
  process.exit(ci ? 1 : 77);
}
const module = await WebAssembly.compile(readFileSync(join(SITE, "vm.wasm")));
const kernel = readFileSync(join(SITE, "kernel.elf"));

const withMachine = (e_machine) => {
  const copy = Buffer.from(kernel);
  copy.writeUInt16LE(e_machine, 18);
  return copy;
};

test("refused images come back as the loader's words", async () => {
  const cases = [
    [Buffer.from("plain text, not an image\n"), "not an ELF file"],
    [kernel.subarray(0, 40), "truncated file"],
    [withMachine(183), "not an x86-64 ELF file"],
  ];
  for (const [image, words] of cases) {
    const vm = await Vm.create(module);
    const r = vm.load(image);
    assert.equal(r.ok, false, words);
    assert.ok(r.message.includes(words), `${words}: got ${JSON.stringify(r.message)}`);
  }
});

test("guest RAM holds the display and starts empty", async () => {
  const vm = await Vm.create(module);
  assert.equal(vm.ramBytes, 128 * 1024 * 1024);
  assert.ok(vm.ram + vm.ramBytes <= vm.memory.buffer.byteLength);
  const { base, width, height, bytes } = vm.screen;
  assert.deepEqual([base, width, height], [vm.x.qvm_display_base(), vm.x.qvm_display_width(), vm.x.qvm_display_height()]);
  assert.equal(bytes, width * height * 4);
  assert.equal(vm.display().byteOffset, vm.ram + base);
  assert.equal(vm.display().length, bytes);
  assert.ok(vm.display().every((b) => b === 0));
  // What the page shows has alpha 255 and the guest's colour bytes.
  vm.display().set([1, 2, 3, 4, 5, 6, 7, 0]);
  assert.deepEqual([...opaque(vm.display().slice(0, 8))], [1, 2, 3, 255, 5, 6, 7, 255]);
});

// The page takes the display the module has; one that does not lie in its
// RAM would show what is not guest memory, and is refused.
const DISPLAYS = [
  // base, width, height, taken
  [0, 320, 200, true],
  [0x100000, 1024, 768, true],
  [128 * 2 ** 20 - 4 * 8 * 2, 8, 2, true],
  [128 * 2 ** 20 - 4 * 8 * 2, 8, 3, false],
  [0x4000000, 0, 400, false],
  [0x4000000, 640, 0, false],
];

test("a module's display is the one shown, if it lies in its RAM", async () => {
  const { exports } = await WebAssembly.instantiate(module, machineImports(() => exports));
  for (const [base, width, height, taken] of DISPLAYS) {
    const other = { exports: { ...exports, qvm_display_base: () => base, qvm_display_width: () => width,
      qvm_display_height: () => height } };
    const where = `${width} x ${height} at ${base}`;
    if (!taken) {
      assert.throws(() => new Vm(other), /is not in its RAM/, where);
      continue;
    }
    const vm = new Vm(other);
    assert.deepEqual(vm.screen, { base, width, height, bytes: width * height * 4 }, where);
    assert.equal(vm.display().byteOffset, vm.ram + base, where);
    assert.equal(vm.display().length, width * height * 4, where);
  }
});
test("a loaded image runs within its budget and its COM1 bytes drain once", async () => {
  const vm = await Vm.create(module);
  assert.deepEqual(vm.load(kernel), { ok: true, message: "" });
  let serial = [];
  let stop = Stop.BUDGET;
  for (let slice = 0; slice < 50 && stop === Stop.BUDGET; slice++) {
    const before = vm.instructions();
    stop = vm.run(100_000);
    assert.ok(vm.instructions() - before <= 100_000);
    const bytes = vm.takeSerial();
    if (bytes) serial.push(...bytes);
    assert.equal(vm.takeSerial(), null, "drained twice");
  }
  assert.equal(stop, Stop.BUDGET, `stopped: ${vm.stopText()}`);
  assert.equal(vm.stopText(), "");
  assert.ok(serial.length > 0, "no COM1 byte in the first 5M instructions");
  assert.equal(vm.serialLost(), 0);
});

// A PVH image of a few bytes: 32-bit code at 1 MiB that writes 'A' to COM1
// for ever (mov dx, 0x3f8; mov al, 'A'; out dx, al; jmp back to the out).
function com1Flood() {
  const ENTRY = 0x100000, NOTE_AT = 0xc0, CODE_AT = 0x100;
  const code = [0x66, 0xba, 0xf8, 0x03, 0xb0, 0x41, 0xee, 0xeb, 0xfd];
  const image = Buffer.alloc(CODE_AT + code.length);
  Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1]).copy(image, 0);
  image.writeUInt16LE(2, 16); // ET_EXEC
  image.writeUInt16LE(62, 18); // x86-64
  image.writeUInt32LE(1, 20);
  image.writeBigUInt64LE(BigInt(ENTRY), 24);
  image.writeBigUInt64LE(64n, 32); // program headers right after this header
  image.writeUInt16LE(64, 52);
  image.writeUInt16LE(56, 54);
  image.writeUInt16LE(2, 56);
  const phdr = (at, type, flags, offset, addr, size) => {
    image.writeUInt32LE(type, at);
    image.writeUInt32LE(flags, at + 4);
    image.writeBigUInt64LE(BigInt(offset), at + 8);
    image.writeBigUInt64LE(BigInt(addr), at + 16);
    image.writeBigUInt64LE(BigInt(addr), at + 24);
    image.writeBigUInt64LE(BigInt(size), at + 32);
    image.writeBigUInt64LE(BigInt(size), at + 40);
    image.writeBigUInt64LE(4n, at + 48);
  };
  phdr(64, 1, 5, CODE_AT, ENTRY, code.length); // PT_LOAD, read and execute
  phdr(120, 4, 4, NOTE_AT, 0, 20); // PT_NOTE
  image.writeUInt32LE(4, NOTE_AT); // "Xen\0"
  image.writeUInt32LE(4, NOTE_AT + 4);
  image.writeUInt32LE(18, NOTE_AT + 8); // the PVH entry
  image.write("Xen\0", NOTE_AT + 12, "latin1");
  image.writeUInt32LE(ENTRY, NOTE_AT + 16);
  Buffer.from(code).copy(image, CODE_AT);
  return image;
}

test("COM1 beyond what one drain holds is counted as lost, not kept", async () => {
  const vm = await Vm.create(module);
  assert.deepEqual(vm.load(com1Flood()), { ok: true, message: "" });
  assert.equal(vm.run(300_000), Stop.BUDGET, vm.stopText());
  const first = vm.takeSerial();
  assert.ok(first.length > 90_000 && first.every((b) => b === 0x41), `got ${first.length} bytes`);
  assert.equal(vm.serialLost(), 0);
  // Far more than the buffer in one call: it fills, the rest is counted.
  assert.equal(vm.run(6_000_000), Stop.BUDGET, vm.stopText());
  const full = vm.takeSerial().length;
  assert.ok(full >= 1 << 20 && full < 2_000_000, `held ${full}`);
  assert.ok(vm.serialLost() > 0, "nothing counted lost");
});

// The handlers jump from one to the next as wasm tail calls: one call that
// runs the boot and into the frames whole (millions of those jumps) must
// neither exhaust the module's stack nor differ from the same run in uneven
// slices, down to the count, the COM1 bytes and the display.
test("one long run equals the same run in slices", async () => {
  const TOTAL = 40_000_000;
  const runs = [];
  for (const slice of [TOTAL, 999_983]) {
    const vm = await Vm.create(module);
    assert.deepEqual(vm.load(kernel), { ok: true, message: "" });
    const serial = [];
    while (vm.instructions() < TOTAL) {
      const stop = vm.run(Math.min(slice, TOTAL - vm.instructions()));
      assert.equal(stop, Stop.BUDGET, `slices of ${slice}: ${vm.stopText()}`);
      const bytes = vm.takeSerial();
      if (bytes) serial.push(...bytes);
    }
    runs.push({ count: vm.instructions(), serial: Buffer.from(serial), display: Buffer.from(vm.display()) });
  }
  const [whole, sliced] = runs;
  assert.equal(whole.count, TOTAL);
  assert.equal(sliced.count, TOTAL);
  assert.ok(whole.serial.length > 0);
  assert.ok(whole.serial.equals(sliced.serial), "COM1 bytes differ");
  assert.ok(whole.display.equals(sliced.display), "display differs");
  assert.ok(whole.display.some((b) => b !== 0), "nothing drawn by 40M instructions");
});

// A compiled block that cannot be compiled or installed (a module the
// engine refuses is a fault in the JIT) stops the run at once with the
// engine's words and stays stopped, never going on as if the block had
// been installed.
test("a block that cannot be compiled or installed stops the machine with its words", async () => {
  const refuse = (what) => function () {
    throw new Error(`${what} refused for the test`);
  };
  const cases = [
    [WebAssembly, "Module", refuse("compile")],
    [WebAssembly, "Instance", refuse("instantiate")],
    [WebAssembly.Table.prototype, "grow", refuse("table.grow")],
    [WebAssembly.Table.prototype, "set", refuse("table.set")],
  ];
  for (const [owner, name, fake] of cases) {
    const vm = await Vm.create(module, { jitThreshold: 1 });
    assert.deepEqual(vm.load(kernel), { ok: true, message: "" });
    const real = owner[name];
    owner[name] = fake;
    let stop;
    try {
      stop = vm.run(1_000_000);
    } finally {
      owner[name] = real;
    }
    assert.equal(stop, Stop.FAULT, name);
    const words = /^the JIT's block could not be compiled or installed: .* refused for the test$/;
    assert.match(vm.stopText(), words, name);
    const at = vm.instructions();
    assert.equal(vm.run(1_000_000), Stop.FAULT, name);
    assert.equal(vm.instructions(), at, `${name}: ran on after the failure`);
  }
});

// The worker's compare of the display with the picture it keeps in the
// module, for the pictures of picture_test.mjs: the rows that differ and
// where, as the changes themselves give them.
test("the display's rows that differ from the kept picture, and where", async () => {
  const vm = await Vm.create(module);
  for (const { name, before, now, changed } of pictures()) {
    const display = vm.display();
    new Uint32Array(display.buffer, display.byteOffset, before.length).set(now);
    vm.shownPicture().set(before);
    assert.deepEqual(vm.displayRows(), extents(changed), name);
  }
});
