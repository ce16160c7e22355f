// Blocks compiled to wasm at run time against the interpreter of the same
// vm.wasm: the jitcheck images (tests/vm/jitcheck), the machine's small
// test images and the real kernel into its frame loop, each run with the
// JIT off, at thresholds 1 and 16 and at the module's default, in lockstep
// slices of assorted budgets (tests/web/lockstep.mjs). The interpreter is
// held to the host processor and unicorn by the differential tests; this
// holds the compiled code to the interpreter.
// ctest-timeout: 240
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { Stop, Vm } from "../../web/vm.js";
import { functionAddress } from "../../web/elf.js";
import { elfBytes, elfSymbols } from "./elf_symbols.mjs";
import { lockstep } from "./lockstep.mjs";

const BUILD = process.env.QUORVEL_BUILD ?? "build";
const WASM = join(BUILD, "web", "vm.wasm");
const JITCHECK = join(BUILD, "tests", "vm", "jitcheck");
const IMAGES = join(BUILD, "tests", "vm", "images");
const SYSTEM = join(BUILD, "tests", "vm", "system");
const KERNEL = join(BUILD, "kernel.elf");

// A check that cannot run is skipped (exit 77, tests/outcome.py's code),
// which CI, where set-up installs everything, counts as failed.
function skip(why) {
  const ci = process.env.CI === "true";
  console.log(`${ci ? "FAIL: skipped under CI=true" : "SKIP"}: ${why}`);
  process.exit(ci ? 1 : 77);
}
const FORMS = join(JITCHECK, "jitcheck_forms.elf"), FAULTS = join(JITCHECK, "jitcheck_faults.elf");
for (const file of [WASM, FORMS, FAULTS, KERNEL]) {
  if (!existsSync(file)) skip(`no ${file} (make web and the tests' images build it)`);
}
const module = await WebAssembly.compile(readFileSync(WASM));
const faultsImage = readFileSync(FAULTS);

// A build whose vm.wasm compiles nothing at threshold 1 has no JIT to hold
// to anything: that is a skip, never a pass.
{
  const probe = await Vm.create(module, { jitThreshold: 1 });
  assert.ok(probe.load(readFileSync(FORMS)).ok);
  probe.run(100_000);
  if (probe.jitBlocks() === 0) skip("vm.wasm compiled no block at threshold 1: this build has no JIT");
}

// The display's bytes in guest RAM, compared after every slice.
const { base, bytes } = (await Vm.create(module)).screen;
const DISPLAY = [base, bytes];

// Threshold 1 compiles every block before its first run; 16 compiles the
// jitcheck images' loops in their middle, so one machine runs a block both
// ways; the module's default is what the page runs.
const JITS = [
  ...[1, 16].map((n) => ({ label: `jit at threshold ${n}`, options: { jitThreshold: n } })),
  { label: "jit at its default threshold", options: {} },
];

const INTERPRETER = { label: "interpreter", options: { jitThreshold: 0 } };

// One machine of each kind on the image, patched before its first
// instruction; the interpreter first.
async function machines(image, patch = () => {}, list = [INTERPRETER, ...JITS]) {
  return Promise.all(
    list.map(async ({ label, options }) => {
      const vm = await Vm.create(module, options);
      const loaded = vm.load(image);
      assert.ok(loaded.ok, loaded.message);
      patch(vm, label);
      return { label, vm };
    }),
  );
}

const cell = (vm, symbol) => new DataView(vm.memory.buffer, vm.ram + symbol.value, 4);

// A forms image: its results area and records, from its generator's
// manifest, its other areas from its symbols, and describe(address) that
// names the form, input and result an address holds.
const REGISTERS = "rax rcx rdx rbx rsp rbp rsi rdi r8 r9 r10 r11 r12 r13 r14 r15".split(" ");
function formsImage(name) {
  const image = readFileSync(join(JITCHECK, `${name}.elf`));
  const manifest = readFileSync(join(JITCHECK, `${name}.txt`), "latin1")
    .trim()
    .split("\n")
    .map((line) => line.split(" "));
  const [results, resultsBytes, stride, regsBytes] = manifest[0].slice(1).map(Number);
  const records = manifest.slice(2).map(([, , form, input]) => ({ form, input }));
  const symbols = elfSymbols(image);
  const addressOf = (name) => symbols.get(name).value;
  // The areas of blocks.h and flags.h, where the image has them.
  const areas = ["jit_out", "flags_out"]
    .filter((name) => symbols.has(name))
    .map((name) => [name, symbols.get(name).value, symbols.get(`${name}_end`).value]);
  // flags.h's cases: 64 bytes each, every case for one pair of values,
  // then the next pair.
  const text = (from, to) => elfBytes(image, addressOf(from), addressOf(to) - addressOf(from)).toString("latin1");
  const flagNames = symbols.has("flag_names") ? text("flag_names", "flag_names_end").split("\0").slice(0, -1) : [];
  const CC = "o no b ae e ne be a s ns p np l ge le g".split(" ");
  const flagsField = (offset) => {
    const pair = Math.floor(offset / (64 * flagNames.length)), field = offset % 64;
    const what = field < 16 ? `set${CC[field]}` : field < 32 ? `cmov${CC[field - 16]}` : field < 40 ? "lahf"
      : field < 48 ? "pushfq" : field < 56 ? "inc, adc" : "the jccs";
    const name = flagNames[Math.floor(offset / 64) % flagNames.length];
    return `${name} on values ${pair >> 3} and ${pair & 7}, then ${what}`;
  };
  const describe = (address) => {
    if (address >= results && address < results + resultsBytes) {
      const { form, input } = records[Math.floor((address - results) / stride)];
      const at = (address - results) % stride;
      const scratch = `scratch + 0x${(at - regsBytes).toString(16)}`;
      const field = at < 8 ? "rflags" : at < regsBytes ? REGISTERS[(at - 8) >> 3] : scratch;
      return `results of form ${form}, input ${input}: ${field}`;
    }
    const area = areas.find(([, from, to]) => address >= from && address < to);
    if (!area) return "";
    const offset = address - area[1];
    return `${area[0]} + 0x${offset.toString(16)}${area[0] === "flags_out" ? `: ${flagsField(offset)}` : ""}`;
  };
  return {
    image,
    results: [results, resultsBytes],
    areas: areas.map(([, from, to]) => [from, to - from]),
    // The first byte of the first record's scratch input.
    firstInput: symbols.get("forms_data").value + Number(manifest[1][1]),
    describe,
  };
}
const forms64 = formsImage("jitcheck_forms");
const forms32 = formsImage("jitcheck_forms32");

// Where the jitcheck images write: the form's code page, return cell and
// scratch, the stack, the paging cases' pages, the page tables (the
// accessed and dirty bits, entries changed under a block).
const REGION = [0x1000000, 0x10000];
const STACK = [0x70000, 0x10000];
const PAGED = [0x2fff000, 0x206000];
const PAGE_TABLES = [0x10000, 0x4000];

const FORMS_CASES = [
  ["every form and block in 64-bit code", forms64, /jitcheck: forms and blocks done\n$/],
  ["every form in 32-bit protected mode", forms32, /jitcheck: 32-bit forms done\n$/],
];
for (const [name, forms, lastLine] of FORMS_CASES) {
  test(`${name}, compiled or not`, { timeout: 60_000 }, async () => {
    const list = await machines(forms.image);
    const r = lockstep(list, {
      total: 50_000_000,
      regions: [forms.results, ...forms.areas, REGION, STACK, PAGED, PAGE_TABLES],
      describe: forms.describe,
    });
    assert.equal(r.stop, Stop.HALTED, `the image did not halt: ${list[0].vm.stopText()}`);
    assert.match(r.serial, lastLine);
    for (const { label, vm } of list.slice(1)) assert.ok(vm.jitBlocks() > 0, `${label} compiled no block`);
  });
}

// Random blocks from fixed seeds (tests/vm/jitcheck/gen_random_blocks.py),
// half of them looping to their own start, some rewriting their own code,
// each running on into the next: one seed's images a file each.
const RANDOM = /^jitcheck_random(32)?(_seed\d+)?\.elf$/;
const randomImages = readdirSync(JITCHECK).filter((f) => RANDOM.test(f)).sort();
assert.ok(randomImages.length >= 4, `only ${randomImages.join(", ")} in ${JITCHECK}`);
for (const file of randomImages) {
  const [, bits32, seed] = RANDOM.exec(file);
  const name = `${bits32 ? "32" : "64"}-bit${seed ? ` (${seed.slice(1).replace("seed", "seed ")})` : ""}`;
  test(`random blocks in ${name} code, compiled or not`, { timeout: 60_000 }, async () => {
    const image = readFileSync(join(JITCHECK, file));
    const symbols = elfSymbols(image);
    const at = (name) => symbols.get(name).value;
    const regions = [[at("scratch"), at("results_end") - at("scratch")], STACK];
    const list = await machines(image);
    const r = lockstep(list, { total: 50_000_000, regions });
    assert.equal(r.stop, Stop.HALTED, `the image did not halt: ${list[0].vm.stopText()}`);
    for (const { label, vm } of list.slice(1, 3)) assert.ok(vm.jitBlocks() > 0, `${label} compiled no block`);
  });
}

// The peer benchmark's integer work (bench/peer/), two rounds, as 32-bit and
// as 64-bit code: loops of loads, stores, calls and the flag producers and
// consumers a compiler emits, to its checksum and halt.
for (const bits of [32, 64]) {
  test(`the ${bits}-bit peer benchmark image works alike, compiled or not`, { timeout: 60_000 }, async () => {
    const image = readFileSync(join(BUILD, "bench", `peer${bits}.elf`));
    const rounds = elfSymbols(image).get("peer_rounds");
    const list = await machines(image, (vm) => cell(vm, rounds).setUint32(0, 2, true));
    const r = lockstep(list, { total: 50_000_000, regions: [[0x100000, 0x20000], [0x70000, 0x10000]] });
    assert.equal(r.stop, Stop.HALTED, `the image did not halt: ${list[0].vm.stopText()}`);
    assert.match(r.serial, /^peer start\nchecksum [0-9a-f]{8}\n$/);
    for (const { label, vm } of list.slice(1)) assert.ok(vm.jitBlocks() > 0, `${label} compiled no block`);
  });
}

test("a fault in a compiled block's middle stops as the interpreter does", { timeout: 30_000 }, async () => {
  const symbols = elfSymbols(faultsImage);
  const probe = await Vm.create(module, { jitThreshold: 0 });
  probe.load(faultsImage);
  const cases = cell(probe, symbols.get("jit_cases")).getUint32(0, true);
  const jitCase = symbols.get("jit_case");
  assert.ok(cases >= 9, `only ${cases} cases`);
  for (let c = 1; c <= cases; c++) {
    // Each case's block runs HOT_REPEATS * 2 + 8 times: the default
    // threshold would compile none of it.
    const list = await machines(faultsImage, (vm) => cell(vm, jitCase).setUint32(0, c, true), [
      INTERPRETER,
      ...JITS.slice(0, 2),
    ]);
    const r = lockstep(list, { total: 10_000_000, regions: [STACK, PAGED, PAGE_TABLES] });
    assert.equal(r.stop, Stop.FAULT, `case ${c}: ${list[0].vm.stopText()}`);
  }
});

// Every way out of a compiled block (tests/vm/jitcheck/gen_exits.py), one
// image per seed and one case per boot: branches through registers, memory
// and the stack to non-canonical and absent targets and faults of each
// instruction class stop as the interpreter stops, with its registers,
// flags and memory; stores into the block's own code by each instruction
// that writes memory run to the halt as the interpreter runs them.
test("every way out of a compiled block leaves the interpreter's state", { timeout: 600_000 }, async () => {
  // make soak runs further seeds from another folder (QVM_JITCHECK_EXITS).
  const dir = process.env.QVM_JITCHECK_EXITS || JITCHECK;
  const files = readdirSync(dir).filter((f) => /^jitcheck_exits_\d+\.elf$/.test(f));
  assert.ok(files.length > 0, `no exits images in ${dir}`);
  for (const file of files) {
    const image = readFileSync(join(dir, file));
    const symbols = elfSymbols(image);
    const byAddress = new Map([...symbols].map(([name, { value }]) => [value, name]));
    const probe = await Vm.create(module, { jitThreshold: 0 });
    probe.load(image);
    const cases = cell(probe, symbols.get("jit_cases")).getUint32(0, true);
    const table = symbols.get("cases").value;
    assert.ok(cases >= 40, `${file}: only ${cases} cases`);
    for (let c = 1; c <= cases; c++) {
      const at = Number(new DataView(probe.memory.buffer, probe.ram + table + 8 * c, 8).getBigUint64(0, true));
      const name = byAddress.get(at) ?? `case ${c}`;
      const list = await machines(image, (vm) => cell(vm, symbols.get("jit_case")).setUint32(0, c, true), [
        INTERPRETER,
        ...JITS.slice(0, 2),
      ]);
      let r;
      try {
        r = lockstep(list, { total: 1_000_000, regions: [STACK, PAGED, PAGE_TABLES, [0x100000, 0x10000]] });
      } catch (e) {
        e.message = `${file}, ${name}: ${e.message}`;
        throw e;
      }
      const want = name.startsWith("code_") ? Stop.HALTED : Stop.FAULT;
      assert.equal(r.stop, want, `${file}, ${name}: ${list[0].vm.stopText()}`);
      assert.ok(list[1].vm.jitBlocks() > 0, `${file}, ${name}: nothing compiled`);
    }
  }
});

test("the machine's small test images stop alike", { timeout: 30_000 }, async () => {
  // With them the system images (tests/vm/system): page tables edited
  // and flushed, segment and mode switches, COM1's registers.
  const images = [IMAGES, SYSTEM].flatMap((dir) =>
    readdirSync(dir).filter((f) => f.endsWith(".elf")).map((f) => join(dir, f)));
  assert.ok(images.length > 10, `only ${images.length} images in ${IMAGES} and ${SYSTEM}`);
  for (const name of images) {
    // They stop within a few thousand instructions, mostly straight-line
    // code: only threshold 1 compiles any of it.
    const list = await machines(readFileSync(name), undefined, [INTERPRETER, JITS[0]]);
    const r = lockstep(list, { total: 1_000_000, regions: [[0, 0x400000]] });
    assert.ok(r.instructions > 0, name);
  }
});

test("the kernel boots and draws alike into its frame loop", { timeout: 60_000 }, async () => {
  const list = await machines(readFileSync(KERNEL));
  const r = lockstep(list, {
    total: 32_000_000,
    regions: [DISPLAY, [0x100000, 0x200000]],
  });
  assert.equal(r.stop, Stop.BUDGET, list[0].vm.stopText());
  assert.ok(r.serial.length > 0, "no COM1 byte");
});

// The comparison itself: a difference planted in one of two interpreters
// is found in the slice where it shows and named with both values: another
// fault case (a register differs first), a scratch input's byte (the first
// form's results differ first).
test("a planted difference is found and named", { timeout: 30_000 }, async () => {
  const jitCase = elfSymbols(faultsImage).get("jit_case");
  const two = [INTERPRETER, { label: "planted", options: { jitThreshold: 0 } }];
  const flipInput = (vm) => {
    const byte = cell(vm, { value: forms64.firstInput });
    byte.setUint8(0, ~byte.getUint8(0));
  };
  const plants = [
    {
      image: faultsImage,
      plant: (vm) => cell(vm, jitCase).setUint32(0, 1, true),
      options: {},
      words: new RegExp(
        String.raw`planted differs from the interpreter in slice \d+ \(budget \d+, from instruction \d+\): ` +
          String.raw`state \w+: interpreter 0x[0-9a-f]+, planted 0x[0-9a-f]+$`,
      ),
    },
    {
      image: forms64.image,
      plant: flipInput,
      options: { regions: [forms64.results], describe: forms64.describe },
      words: new RegExp(
        String.raw`planted differs from the interpreter in slice \d+ .*: RAM at 0x[0-9a-f]+ ` +
          String.raw`\(results of form add_r8, input 0: scratch \+ 0x0\): interpreter 0x[0-9a-f]+, planted 0x[0-9a-f]+$`,
      ),
    },
  ];
  for (const { image, plant, options, words } of plants) {
    const list = await machines(image, (vm, label) => label === "planted" && plant(vm), two);
    assert.throws(() => lockstep(list, { total: 50_000_000, ...options }), words);
  }
});

// RIPs the image's interpreter passes through by falling through from the
// instruction before (so within a block, had no breakpoint split it),
// stepped from instruction `from` for `steps`; the `most` that recur
// least often but more than once, so that a run stops at each again and
// again without stopping at every turn.
async function fallThroughRips(image, { from, steps, most }) {
  const probe = await Vm.create(module, { jitThreshold: 0 });
  assert.ok(probe.load(image).ok);
  assert.equal(probe.run(from), Stop.BUDGET);
  const seen = new Map();
  let rip = probe.cpuState().rip;
  for (let i = 0; i < steps && probe.run(1) === Stop.BUDGET; i++) {
    const next = probe.cpuState().rip;
    if (next > rip && next - rip <= 15n) seen.set(next, (seen.get(next) ?? 0) + 1);
    rip = next;
  }
  return [...seen].filter(([, n]) => n > 1).sort((a, b) => a[1] - b[1]).slice(0, most).map(([r]) => r);
}

// Breakpoints split blocks where they are, compiled or not: the stops (each
// before its instruction, the count exact) and everything between them
// match the interpreter's.
test("breakpoints stop alike in compiled blocks and the interpreter", { timeout: 60_000 }, async () => {
  const kernel = readFileSync(KERNEL);
  const pace = JSON.parse(readFileSync(new URL("../../web/pace.json", import.meta.url)));
  const entry = functionAddress(kernel, pace.frame_entry);
  const random = readFileSync(join(JITCHECK, "jitcheck_random.elf"));
  const symbols = elfSymbols(random);
  const at = (name) => symbols.get(name).value;
  const cases = [
    {
      name: "the kernel: its frame entry and places in its frame loop",
      image: kernel,
      rips: [entry, ...(await fallThroughRips(kernel, { from: 27_000_000, steps: 4000, most: 3 }))],
      total: 29_000_000,
      regions: [DISPLAY, [0x100000, 0x200000]],
    },
    {
      name: "random blocks, some looping to their start",
      image: random,
      rips: await fallThroughRips(random, { from: 0, steps: 20_000, most: 4 }),
      total: 5_000_000,
      regions: [[at("scratch"), at("results_end") - at("scratch")], STACK],
    },
  ];
  for (const { name, image, rips, total, regions } of cases) {
    assert.ok(rips.length > 1, `${name}: only ${rips.length} places found`);
    const list = await machines(image, (vm) => rips.forEach((rip) => assert.ok(vm.addBreakpoint(rip))));
    const r = lockstep(list, { total, regions });
    assert.ok(r.breakpoints > rips.length, `${name}: ${r.breakpoints} stops at breakpoints`);
    // The module's default threshold compiles none of the random blocks.
    for (const { label, vm } of list.slice(1, 3)) assert.ok(vm.jitBlocks() > 0, `${name}: ${label} compiled no block`);
    console.log(`${name}: ${r.breakpoints} breakpoint stops in ${r.instructions} instructions`);
  }
});
