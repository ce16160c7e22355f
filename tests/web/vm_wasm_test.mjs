// vm.wasm through vm.js, as the worker and the benchmarks use it: the
// exports' boundary (image bytes in, the loader's words out, RAM where the
// display is, COM1 drained once), on the site's own files.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { FRAMEBUFFER_BASE, SCREEN_BYTES, Stop, Vm, opaque } from "../../web/vm.js";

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
  assert.equal(vm.display().byteOffset, vm.ram + FRAMEBUFFER_BASE);
  assert.equal(vm.display().length, SCREEN_BYTES);
  assert.ok(vm.display().every((b) => b === 0));
  // What the page shows has alpha 255 and the guest's colour bytes.
  vm.display().set([1, 2, 3, 4, 5, 6, 7, 0]);
  assert.deepEqual([...opaque(vm.display().slice(0, 8))], [1, 2, 3, 255, 5, 6, 7, 255]);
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
});
