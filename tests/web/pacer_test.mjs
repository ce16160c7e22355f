// The worker's pacing against a simulated host: a clock, a host that runs
// so many guest instructions per millisecond, timers that fire no sooner
// than 4 ms (as nested browser timers do) and a small cost per yield.
import assert from "node:assert/strict";
import { test } from "node:test";
import { MAX_DEBT_MS, Pacer, SLICE_MS } from "../../web/pacer.js";

const TIMER_MS = 4;
const YIELD_MS = 0.05;

// Runs the pacer for `ms` of host time; what it did, in figures. A yield
// costs the host its time; a timer's wait does not.
function simulate({ rate, hostPerMs, ms, stallAt = null, stallMs = 0 }) {
  const pacer = new Pacer(rate, 0);
  let now = 0, ran = 0, busy = 0, longest = 0, stallEnd = null, afterStall = 0;
  while (now < ms) {
    if (stallAt !== null && stallEnd === null && now >= stallAt) {
      now += stallMs; // the tab was in the background, say
      stallEnd = now;
      continue;
    }
    const budget = pacer.budget(now);
    if (budget === 0) {
      now += TIMER_MS;
      continue;
    }
    const took = budget / hostPerMs;
    pacer.done(budget, took);
    ran += budget;
    if (stallEnd !== null && now < stallEnd + 1000) afterStall += budget;
    busy += took + YIELD_MS;
    longest = Math.max(longest, took);
    now += took + YIELD_MS;
  }
  return { ips: (ran * 1000) / now, busy: busy / now, longest, afterStall, chunk: pacer.chunk };
}

const M = 1e6;
const CASES = [
  // name, rate asked, host speed (instructions/s), the rate to reach
  ["fast host keeps the pace", 125 * M, 400 * M, 125 * M],
  ["quarter speed", 31.25 * M, 400 * M, 31.25 * M],
  ["four times on a fast host", 500 * M, 800 * M, 500 * M],
  ["slow host degrades to its own speed", 125 * M, 50 * M, 50 * M],
  ["unpaced runs at the host's speed", null, 200 * M, 200 * M],
];

test("the achieved rate is the asked one, or the host's when slower", () => {
  for (const [name, rate, host, want] of CASES) {
    const r = simulate({ rate, hostPerMs: host / 1000, ms: 10_000 });
    assert.ok(Math.abs(r.ips - want) / want < 0.03, `${name}: ${r.ips / M}M/s, want ${want / M}M/s`);
  }
});

test("no call runs much longer than a slice, so frames keep flowing", () => {
  for (const [name, rate, host] of CASES) {
    const r = simulate({ rate, hostPerMs: host / 1000, ms: 10_000 });
    // The first chunk is a guess; it settles within a few slices.
    assert.ok(r.longest <= 4 * SLICE_MS, `${name}: a call took ${r.longest} ms`);
    if (rate === null) assert.ok(Math.abs(r.chunk / (host / 1000) - SLICE_MS) < 1, `${name}: chunk ${r.chunk}`);
  }
});

test("a host faster than the pace idles instead of spinning", () => {
  const r = simulate({ rate: 125 * M, hostPerMs: 400 * 1000, ms: 10_000 });
  assert.ok(r.busy < 0.4, `busy ${(100 * r.busy).toFixed(0)} % of the time for 125M of 400M`);
});

test("time lost in a stall is forgiven beyond the cap, not caught up", () => {
  const rate = 125 * M;
  const r = simulate({ rate, hostPerMs: 400 * 1000, ms: 10_000, stallAt: 1000, stallMs: 5000 });
  const most = (rate / 1000) * (1000 + MAX_DEBT_MS);
  assert.ok(r.afterStall <= 1.02 * most, `${r.afterStall / M}M in the second after a 5 s stall`);
  const p = new Pacer(rate, 0);
  p.setRate(rate, 10_000); // resumed after a pause: nothing owed for the pause
  assert.equal(p.budget(10_000), 0);
});
