// The lockstep comparison's own messages, on machines made up for it: the
// first difference is named with its slice, what differs and both values.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Stop } from "../../web/vm.js";
import { lockstep } from "./lockstep.mjs";

// A machine with vm.js's interface that retires what it is given and, from
// instruction `from` on, lets `what` change it.
function madeUp({ from = Infinity, what = () => {} } = {}) {
  const memory = { buffer: new ArrayBuffer(4096) };
  let done = 0;
  const vm = {
    memory,
    ram: 0,
    ramBytes: 4096,
    run(n) {
      done += n;
      if (done >= from) what(vm);
      return Stop.BUDGET;
    },
    state: { rax: 1n, rflags: 0x202n },
    cpuState() {
      return { ...vm.state, instructions: BigInt(done) };
    },
    stopState: () => ({ kind: 1n, rip: 0n }),
    stopText: () => "",
    serial: [],
    takeSerial() {
      const s = vm.serial;
      vm.serial = [];
      return s.length ? Uint8Array.from(s) : null;
    },
    serialLost: () => 0,
  };
  return vm;
}

test("each kind of difference is named with both values", { timeout: 10_000 }, () => {
  const cases = [
    [
      (vm) => (vm.state.rflags = 0x2c3n),
      /in slice \d+ \(budget \d+, from instruction \d+\): state rflags \(cf zf sf differ\): interpreter 0x202, other 0x2c3$/,
    ],
    [(vm) => (vm.state.rflags = 0x20an), /state rflags \(reserved bits differ\): interpreter 0x202, other 0x20a$/],
    [(vm) => (vm.state.rax = 7n), /state rax: interpreter 0x1, other 0x7$/],
    [(vm) => (new Uint8Array(vm.memory.buffer)[0x123] = 9), /RAM at 0x123 \(cell 0x123\): interpreter 0x0, other 0x9$/],
    [(vm) => vm.serial.push(0x41), /COM1: interpreter "", other "A"$/],
  ];
  for (const [change, words] of cases) {
    const machines = [
      { label: "interpreter", vm: madeUp() },
      { label: "other", vm: madeUp({ from: 1000, what: change }) },
    ];
    const options = { total: 1_000_000, regions: [[0, 4096]], describe: (a) => `cell 0x${a.toString(16)}` };
    assert.throws(() => lockstep(machines, options), words);
  }
});

test("alike machines run to the budget and report the slices", { timeout: 10_000 }, () => {
  const machines = ["interpreter", "other"].map((label) => ({ label, vm: madeUp() }));
  const r = lockstep(machines, { total: 1_000_000 });
  assert.equal(r.stop, Stop.BUDGET);
  assert.equal(r.instructions, 1_000_000);
  assert.ok(r.slices > 20, `${r.slices} slices`);
});
