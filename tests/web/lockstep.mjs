// Runs machines of vm.js side by side in slices of the same budgets and
// holds every one to the first (the reference) after each slice: the stop
// report and its words, the processor's state with the instruction count,
// COM1's bytes, and guest RAM (given regions after every slice, all of it
// now and then and at the end). The first difference fails with the slice,
// what differs and both values.
import { AssertionError } from "node:assert";
import { Stop } from "../../web/vm.js";

// Single instructions, small primes, block-sized runs and long ones, so
// that slices end at every place in a block and across blocks.
export const BUDGETS = [
  1, 2, 3, 5, 7, 8, 11, 13, 16, 17, 31, 32, 61, 64, 127, 128, 257, 1009, 4093, 10007, 65521, 262139,
];

const hex = (v) => `0x${v.toString(16)}`;

function differ(label, where, what, expected, actual) {
  throw new AssertionError({
    message: `${label} differs from the interpreter ${where}: ${what}: ` +
      `interpreter ${expected}, ${label} ${actual}`,
  });
}

// RFLAGS' bits by name, for messages.
const FLAGS = { cf: 0, pf: 2, af: 4, zf: 6, sf: 7, tf: 8, if: 9, df: 10, of: 11, nt: 14, ac: 18, id: 21 };

function compareWords(label, where, kind, expected, actual) {
  for (const [name, value] of Object.entries(expected)) {
    if (actual[name] === value) continue;
    let what = `${kind} ${name}`;
    if (name === "rflags") {
      const bits = value ^ actual[name];
      const named = Object.keys(FLAGS).filter((f) => (bits >> BigInt(FLAGS[f])) & 1n);
      what += ` (${named.length ? named.join(" ") : "reserved bits"} differ)`;
    }
    differ(label, where, what, hex(value), hex(actual[name]));
  }
}

function ram(vm, at, length) {
  return Buffer.from(vm.memory.buffer, vm.ram + at, length);
}

function compareRam(label, where, ref, vm, [at, length], describe) {
  const a = ram(ref, at, length), b = ram(vm, at, length);
  if (a.equals(b)) return;
  let i = 0;
  while (a[i] === b[i]) i++;
  const address = at + i;
  const what = describe?.(address);
  differ(label, where, `RAM at ${hex(address)}${what ? ` (${what})` : ""}`, hex(a[i]), hex(b[i]));
}

// machines: [{ label, vm }], the reference first. total: instructions at
// most. regions: [address, length] pairs compared after every slice.
// describe(address): words for an address in a message. A breakpoint's
// stop is compared as any other and the run goes on from it. Returns the
// reference's last stop (vm.js's Stop), the slices and instructions run,
// the breakpoint stops and its COM1 transcript.
export function lockstep(machines, { total, regions = [], fullEvery = 64, describe }) {
  const [ref, ...others] = machines;
  const everything = [0, ref.vm.ramBytes];
  let slice = 0, stop, breakpoints = 0;
  const transcript = [];
  for (;;) {
    const done = Number(ref.vm.cpuState().instructions);
    const budget = Math.min(BUDGETS[slice % BUDGETS.length], total - done);
    if (budget <= 0) break;
    const stops = machines.map(({ vm }) => vm.run(budget));
    stop = stops[0];
    const where = `in slice ${slice} (budget ${budget}, from instruction ${done})`;
    const cpu = ref.vm.cpuState(), report = ref.vm.stopState(), text = ref.vm.stopText();
    transcript.push(Buffer.from(ref.vm.takeSerial() ?? []));
    const full = slice % fullEvery === fullEvery - 1;
    others.forEach(({ label, vm }, i) => {
      compareWords(label, where, "state", cpu, vm.cpuState());
      compareWords(label, where, "stop", report, vm.stopState());
      if (stops[i + 1] !== stop) differ(label, where, "run's result", stop, stops[i + 1]);
      if (vm.stopText() !== text) {
        differ(label, where, "stop text", JSON.stringify(text), JSON.stringify(vm.stopText()));
      }
      const bytes = Buffer.from(vm.takeSerial() ?? []);
      if (!transcript.at(-1).equals(bytes)) {
        const words = (b) => JSON.stringify(b.toString("latin1"));
        differ(label, where, "COM1", words(transcript.at(-1)), words(bytes));
      }
      if (vm.serialLost() !== ref.vm.serialLost()) {
        differ(label, where, "COM1 bytes lost", ref.vm.serialLost(), vm.serialLost());
      }
      for (const region of full ? [everything] : regions) {
        compareRam(label, where, ref.vm, vm, region, describe);
      }
    });
    slice++;
    if (stop === Stop.BREAKPOINT) breakpoints++;
    else if (stop !== Stop.BUDGET) break;
  }
  const where = `at the end (after ${slice} slices)`;
  others.forEach(({ label, vm }) => compareRam(label, where, ref.vm, vm, everything, describe));
  const serial = Buffer.concat(transcript).toString("latin1");
  return { stop, slices: slice, instructions: Number(ref.vm.cpuState().instructions), breakpoints, serial };
}
