// Where the page's machine spends its time on an image, by compiled region:
// runs IMAGE on VM_WASM under node's sampling profiler until it halts (or
// for LIMIT instructions) and prints each compiled module's share of the
// samples, in the order they were compiled, beside the machine's own
// functions (named where VM_WASM keeps its name section; the site's is
// stripped). Each module is named "r<n>" in the profile, and with OUT_DIR
// written there as r<n>.wasm for a disassembler. The share of the run loop
// and of the generic executors is what the regions' exits and the forms
// left to the interpreter cost.
//   node bench/region_profile.mjs VM_WASM IMAGE [LIMIT] [OUT_DIR]
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { Session } from "node:inspector/promises";
import { join } from "node:path";
import { Stop, Vm } from "../web/vm.js";

const [wasm, image, limit = "0", outDir] = process.argv.slice(2);
if (!wasm || !image) {
  console.error("usage: node bench/region_profile.mjs VM_WASM IMAGE [LIMIT] [OUT_DIR]");
  process.exit(2);
}
if (outDir) mkdirSync(outDir, { recursive: true });

function leb(n) {
  const out = [];
  do {
    let b = n & 0x7f;
    n >>>= 7;
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return out;
}

// A name section holding only the module's name, so that the profile
// calls the module's functions by it.
function named(bytes, name) {
  const text = [...new TextEncoder().encode(name)];
  const moduleName = [...leb(text.length), ...text];
  const body = [4, ..."name"].map((c) => (typeof c === "string" ? c.charCodeAt(0) : c));
  body.push(0, ...leb(moduleName.length), ...moduleName);
  const section = [0, ...leb(body.length), ...body];
  const out = new Uint8Array(bytes.length + section.length);
  out.set(bytes);
  out.set(section, bytes.length);
  return out;
}

const sizes = [];
const Module = WebAssembly.Module;
WebAssembly.Module = function (bytes) {
  const name = `r${sizes.length}`;
  const copy = new Uint8Array(bytes);
  sizes.push(copy.length);
  if (outDir) writeFileSync(join(outDir, `${name}.wasm`), copy);
  return new Module(named(copy, name));
};

const vm = await Vm.create(await WebAssembly.compile(readFileSync(wasm)));
const loaded = vm.load(readFileSync(image));
if (!loaded.ok) throw new Error(loaded.message);

const session = new Session();
session.connect();
await session.post("Profiler.enable");
await session.post("Profiler.setSamplingInterval", { interval: 100 });
await session.post("Profiler.start");
const t0 = performance.now();
let stop;
do {
  stop = vm.run(10_000_000);
  vm.takeSerial();
} while (stop === Stop.BUDGET && (limit === "0" || vm.instructions() < BigInt(limit)));
const ms = performance.now() - t0;
const { profile } = await session.post("Profiler.stop");

const self = new Map();
const byId = new Map(profile.nodes.map((n) => [n.id, n]));
profile.samples.forEach((id, i) => {
  const { functionName, url } = byId.get(id).callFrame;
  const region = /\/(r\d+)-[0-9a-f]+$/.exec(url);
  const key = region ? region[1] : functionName || "(unnamed)";
  self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[i] ?? 0));
});
const total = [...self.values()].reduce((a, b) => a + b, 0);
const n = vm.instructions();
console.log(`${n} instructions in ${ms.toFixed(0)} ms (${(Number(n) / ms / 1e3).toFixed(0)}M/s), ` +
  `${sizes.length} modules compiled`);
for (const [key, t] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) {
  const size = /^r\d+$/.test(key) ? `  ${sizes[Number(key.slice(1))]} bytes` : "";
  console.log(`${((100 * t) / total).toFixed(1).padStart(5)} %  ${key}${size}`);
}
