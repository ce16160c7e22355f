// The WebAssembly machine under node, unpaced: boots the image to the end of
// its boot log, then runs the frame loop for a while. Prints one JSON line:
// the boot's instructions and time, and over the frame loop the instructions,
// the time, and samples of the frame read-out's rows of the display at both
// ends (bench/web_bench.py decodes them into frames).
//   node bench/web_node.mjs VM_WASM IMAGE SECONDS BAND_OFFSET BAND_BYTES END_OF_BOOT_HEX
import { readFileSync } from "node:fs";
import { Vm } from "../web/vm.js";

const [wasm, image, seconds, bandOffset, bandBytes, endHex] = process.argv.slice(2);
const SLICE = 10_000_000;
const BOOT_SLICE = 1_000_000; // the boot's count is known to this
const BOOT_LIMIT = 20_000_000_000;
const end = Buffer.from(endHex, "hex");

const vm = await Vm.create(await WebAssembly.compile(readFileSync(wasm)));
const loaded = vm.load(readFileSync(image));
if (!loaded.ok) throw new Error(loaded.message);

let serial = Buffer.alloc(0);
const t0 = performance.now();
while (!serial.subarray(-end.length).equals(end)) {
  const stop = vm.run(BOOT_SLICE);
  const bytes = vm.takeSerial();
  if (bytes) serial = Buffer.concat([serial, bytes]);
  if (stop !== 1) throw new Error(`stopped while booting: ${vm.stopText()}`);
  if (vm.instructions() > BOOT_LIMIT) throw new Error("no end of the boot log");
}
const boot = { instructions: vm.instructions(), ms: performance.now() - t0 };

// A read-out caught between its clear and its digits does not decode, nor
// does it for stretches of some 30 frames (about 6M instructions) where the
// animation draws over it, so each end offers samples over about 12M
// instructions, each with its count.
const SAMPLES = 40, SAMPLE_GAP = 300_000;
function samples() {
  const out = [];
  for (let k = 0; k < SAMPLES; k++) {
    const rows = vm.display().subarray(Number(bandOffset), Number(bandOffset) + Number(bandBytes));
    out.push({ instructions: vm.instructions(), band: Buffer.from(rows).toString("base64") });
    vm.run(SAMPLE_GAP);
  }
  return out;
}
vm.run(SLICE); // past the boot log's last store
const first = samples();
const i1 = vm.instructions(), t1 = performance.now();
while (performance.now() - t1 < Number(seconds) * 1000) {
  if (vm.run(SLICE) !== 1) throw new Error(`stopped: ${vm.stopText()}`);
}
const i2 = vm.instructions(), t2 = performance.now();
const last = samples();
console.log(JSON.stringify({ boot, loop: { instructions: i2 - i1, ms: t2 - t1, first, last } }));
