// The images that install an IDT and take their own exceptions, in vm.wasm:
// COM1 must be each one's transcript (tests/vm/images/NAME.serial, which
// QEMU and the runner's machine give too: vm.test_interrupt_images,
// vm.Interrupts), interpreted and with blocks compiled at thresholds that
// compile a faulting block before its first run and in the middle of its
// loop; a transcript without the closing "done" line ends in a triple fault.
// An image with NAME.input receives it on COM1 before it starts; NAME.cmdline
// is its command line.
// ctest-timeout: 60
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { Stop, Vm } from "../../web/vm.js";

const BUILD = process.env.QUORVEL_BUILD ?? "build";
const WASM = join(BUILD, "web", "vm.wasm");
const IMAGES = join(BUILD, "tests", "vm", "images");
const SOURCES = join(dirname(fileURLToPath(import.meta.url)), "..", "vm", "images");
const SLICE = 100_000;
const BUDGET = 10_000_000_000; // of guest time: waits in hlt spend it
const DONE = "done\n";

if (!existsSync(WASM)) {
  const ci = process.env.CI === "true";
  console.log(`${ci ? "FAIL: skipped under CI=true" : "SKIP"}: no ${WASM} (make web builds it)`);
  process.exit(ci ? 1 : 77);
}
const module = await WebAssembly.compile(readFileSync(WASM));

// COM1's input through the module's export, from fresh pages past
// everything the module uses (as vm.js copies an image in).
function receive(vm, bytes) {
  const at = vm.memory.grow(Math.ceil(bytes.length / 65536) || 1) * 65536;
  new Uint8Array(vm.memory.buffer, at, bytes.length).set(bytes);
  assert.equal(vm.x.qvm_serial_receive(at, bytes.length), bytes.length);
}

function commandLine(vm, bytes) {
  const at = vm.memory.grow(1) * 65536;
  new Uint8Array(vm.memory.buffer, at, bytes.length + 1).set([...bytes, 0]);
  assert.equal(vm.x.qvm_command_line(at), 0);
}

const names = readdirSync(SOURCES)
  .filter((f) => f.endsWith(".serial"))
  .map((f) => f.slice(0, -".serial".length))
  .sort();

test("each image writes its transcript, interpreted and compiled", { timeout: 50_000 }, async () => {
  assert.ok(names.length >= 5, `only ${names.length} transcripts in ${SOURCES}`);
  for (const name of names) {
    const want = readFileSync(join(SOURCES, `${name}.serial`), "latin1");
    const stop = want.endsWith(DONE) ? Stop.HALTED : Stop.TRIPLE_FAULT;
    for (const jitThreshold of [0, 1, 16, undefined]) {
      const label = `${name} at threshold ${jitThreshold ?? "default"}`;
      const vm = await Vm.create(module, jitThreshold === undefined ? {} : { jitThreshold });
      assert.ok(vm.load(readFileSync(join(IMAGES, `${name}.elf`))).ok, label);
      const input = join(SOURCES, `${name}.input`);
      if (existsSync(input)) receive(vm, readFileSync(input));
      const cmdline = join(SOURCES, `${name}.cmdline`);
      if (existsSync(cmdline)) commandLine(vm, readFileSync(cmdline));
      let got = "";
      let r = Stop.BUDGET;
      for (let n = 0; n < BUDGET && r === Stop.BUDGET; n += SLICE) {
        r = vm.run(SLICE);
        const bytes = vm.takeSerial();
        if (bytes) got += Buffer.from(bytes).toString("latin1");
      }
      assert.equal(r, stop, `${label}: ${vm.stopText()}`);
      assert.equal(got, want, label);
      if (jitThreshold === 1) assert.ok(vm.jitBlocks() > 0, `${label}: nothing compiled`);
    }
  }
});
