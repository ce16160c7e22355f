// The worker's pacing against a simulated host: a clock, a host that runs
// so many guest instructions per millisecond, a small cost per yield, and
// the worker's wake-ups: a frame request at each display refresh (none in a
// hidden tab), the idle timer, or at once while the pacer is behind. At a
// request the frame shown is the guest as the last slice left it; the page
// has one request out at a time. The guest is a made-up machine: so many
// instructions of boot, then frames of given costs, each entry a
// breakpoint's stop as vm.js reports it.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { GuestPace, IDLE_MS, MAX_DEBT_MS, PACED_SLICE_MS, SLICE_MS } from "../../web/pacer.js";
import { BASE_RATE, Stop } from "../../web/vm.js";

const PACE = JSON.parse(readFileSync(new URL("../../web/pace.json", import.meta.url)));
const YIELD_MS = 0.05;
const MESSAGE_MS = 0.5; // from one thread to the other
const SETTLED_MS = 1000; // the first chunk is a guess; it settles within a few slices
const REFRESH_MS = 1000 / 60;

// A guest of `boot` instructions, then frame k costing cost(k): the entry
// of each frame stops a run once (a run from there goes on). Without
// frames, no stop but the budget's.
function madeUpGuest(frames) {
  let count = 0, next = frames ? frames.boot : Infinity, k = 0, stoppedAt = -1;
  return {
    instructions: () => count,
    run(n) {
      if (next === stoppedAt) next += frames.cost(k++);
      if (next <= count + n) {
        count = stoppedAt = next;
        return Stop.BREAKPOINT;
      }
      count += n;
      return Stop.BUDGET;
    },
  };
}

// Runs the pacer for `ms` of host time; what it did, in figures. A yield
// costs the host its time; waiting for a refresh or a timer does not.
// rate: instructions a second (null unpaced), or with frames ({ boot,
// cost(k) }) the speed, a multiple of the designed frame rate or "max".
// load: a host shared with other work from `from` to `to` ms: after every
// RUN_MS of the worker's time (2 to 10 ms, drawn from a fixed seed) the
// scheduler takes the core away for CUT_MS. chunk: the pacer's chunk to
// start from.
const CUT_MS = 30;
const RUN_MS = [2, 10];
// The share of the loaded host's time that the worker has, on average.
const LOADED_SHARE = (RUN_MS[0] + RUN_MS[1]) / 2 / ((RUN_MS[0] + RUN_MS[1]) / 2 + CUT_MS);
function simulate({ rate = null, frames = null, speed = 1, hostPerMs, ms, refreshMs = REFRESH_MS, stallAt = null,
  stallMs = 0, load = null, chunk = null }) {
  const guest = madeUpGuest(frames);
  const pace = frames
    ? new GuestPace(guest, { entry: true, fps: PACE.frames_per_second, ips: BASE_RATE, speed, now: 0 })
    : new GuestPace(guest, { entry: false, fps: null, ips: rate ?? 1, speed: rate === null ? "max" : 1, now: 0 });
  const pacer = pace.pacer;
  if (chunk !== null) pacer.chunk = chunk;
  const trace = []; // [time, guest instructions, frame entries] after each slice
  // When a slice that needs `cpu` ms of the host from `t` on ends.
  let seed = 1, used = 0, nextCut = RUN_MS[0];
  const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const finish = (t, cpu) => {
    let wall = cpu;
    if (load && t >= load.from && t < load.to) {
      for (used += cpu; used >= nextCut; nextCut += RUN_MS[0] + (RUN_MS[1] - RUN_MS[0]) * random()) wall += CUT_MS;
    }
    return t + wall;
  };
  let now = 0, busy = 0, longest = 0, wakes = 0, stallEnd = null, afterStall = 0;
  let waited = 0, settledFrames = 0; // frame requests, once the chunk settled
  let slices = 0, wholeSlices = 0; // in frames: slices, and those that ended on an entry
  // A request reaches the worker MESSAGE_MS after its refresh; the page asks
  // again at the first refresh after the frame came back.
  let requestAt = refreshMs === null ? Infinity : refreshMs + MESSAGE_MS, idleAt = IDLE_MS;
  const shown = []; // the guest's count in each frame shown
  while (now < ms) {
    if (stallAt !== null && stallEnd === null && now >= stallAt) {
      now += stallMs; // the tab was in the background, say
      stallEnd = now;
      if (refreshMs !== null) requestAt = now;
    }
    if (!pacer.behind()) now = Math.max(now, Math.min(requestAt, idleAt));
    if (now >= requestAt) {
      if (now > SETTLED_MS) {
        waited = Math.max(waited, now - requestAt);
        settledFrames++;
      }
      shown.push(guest.instructions());
      requestAt = Math.ceil((now + MESSAGE_MS) / refreshMs) * refreshMs + MESSAGE_MS;
    }
    wakes++;
    const before = guest.instructions();
    let end = now;
    const inFrames = pacer.frames;
    const stop = pace.slice(now, () => (end = finish(now, (guest.instructions() - before) / hostPerMs)));
    if (stop !== null) {
      const ran = guest.instructions() - before, took = end - now;
      if (inFrames && now > SETTLED_MS) {
        slices++;
        if (pace.atEntry) wholeSlices++;
      }
      if (stallEnd !== null && now < stallEnd + 1000) afterStall += ran;
      busy += took;
      if (now > SETTLED_MS) longest = Math.max(longest, took);
      now += took;
    }
    busy += YIELD_MS; // every wake costs the host a little
    now += YIELD_MS;
    idleAt = now + IDLE_MS;
    trace.push([now, guest.instructions(), pace.frame]);
  }
  const ran = guest.instructions();
  // Guest instructions (or frame entries) run between two times.
  const at = (t, i) => (trace.findLast(([time]) => time <= t) ?? [0, 0, 0])[i];
  const between = (from, to) => at(to, 1) - at(from, 1);
  const framesBetween = (from, to) => at(to, 2) - at(from, 2);
  return { ips: (ran * 1000) / now, busy: busy / now, longest, afterStall, chunk: pacer.chunk,
    wakesPerS: (wakes * 1000) / now, shown, waited, settledFrames, between, framesBetween,
    whole: wholeSlices / slices };
}

const M = 1e6;
const CASES = [
  // name, rate asked, host speed (instructions/s), the rate to reach
  ["fast host keeps the pace", 125 * M, 400 * M, 125 * M],
  ["quarter speed", 31.25 * M, 400 * M, 31.25 * M],
  ["four times on a fast host", 500 * M, 800 * M, 500 * M],
  ["the pace with little headroom", 125 * M, 135 * M, 125 * M],
  ["slow host degrades to its own speed", 125 * M, 50 * M, 50 * M],
  ["unpaced runs at the host's speed", null, 200 * M, 200 * M],
];
// Frame requests at 60 and 144 Hz, and none at all (a hidden tab).
const REFRESHES = [REFRESH_MS, 1000 / 144, null];

test("the achieved rate is the asked one, or the host's when slower", () => {
  for (const [name, rate, host, want] of CASES) {
    for (const refreshMs of REFRESHES) {
      const r = simulate({ rate, hostPerMs: host / 1000, ms: 10_000, refreshMs });
      assert.ok(Math.abs(r.ips - want) / want < 0.03,
        `${name}, refresh ${refreshMs} ms: ${r.ips / M}M/s, want ${want / M}M/s`);
    }
  }
});

test("no call runs much longer than a slice, so frames keep flowing", () => {
  for (const [name, rate, host] of CASES) {
    const r = simulate({ rate, hostPerMs: host / 1000, ms: 10_000 });
    const most = rate === null ? SLICE_MS : PACED_SLICE_MS;
    assert.ok(r.longest <= 1.1 * most, `${name}: a call took ${r.longest} ms`);
    if (rate === null) {
      assert.ok(Math.abs(r.chunk / (host / 1000) - SLICE_MS) < 1, `${name}: chunk ${r.chunk}`);
    }
    // A request waits at most for the slice under way, the host behind the
    // pace or not, so at 60 Hz every refresh gets its frame.
    assert.ok(r.waited <= 1.1 * SLICE_MS, `${name}: a frame request waited ${r.waited} ms`);
    const refreshes = Math.floor((10_000 - SETTLED_MS) / REFRESH_MS);
    assert.ok(r.settledFrames >= refreshes - 1,
      `${name}: ${r.settledFrames} frames of ${refreshes}`);
  }
});

test("a host faster than the pace wakes once per refresh, or per idle timer", () => {
  for (const rate of [31.25 * M, 125 * M]) {
    const visible = simulate({ rate, hostPerMs: 400 * 1000, ms: 10_000 });
    const busy = (100 * visible.busy).toFixed(0);
    assert.ok(visible.busy < 0.4, `${rate / M}M of 400M: busy ${busy} %`);
    assert.ok(visible.wakesPerS < 1000 / REFRESH_MS + 2, `${visible.wakesPerS} wakes/s at 60 Hz`);
    const hidden = simulate({ rate, hostPerMs: 400 * 1000, ms: 10_000, refreshMs: null });
    assert.ok(hidden.wakesPerS < 1000 / IDLE_MS + 2, `${hidden.wakesPerS} wakes/s hidden`);
  }
});

test("the guest moves on by the same count from one frame shown to the next", () => {
  for (const [name, rate, host] of CASES.filter(([, rate, host]) => rate !== null && host > rate)) {
    for (const refreshMs of REFRESHES.filter((r) => r !== null)) {
      const { shown } = simulate({ rate, hostPerMs: host / 1000, ms: 2_000, refreshMs });
      const step = (rate * refreshMs) / 1000;
      // Past the first few frames (the chunk is still a guess there).
      const steps = shown.slice(10).map((n, i) => n - shown[9 + i]);
      const worst = Math.max(...steps.map((s) => Math.abs(s - step))) / step;
      assert.ok(worst < 0.01,
        `${name} at ${refreshMs} ms: a step ${(100 * worst).toFixed(1)} % off`);
    }
  }
});

test("time lost in a stall is forgiven beyond the cap, not caught up", () => {
  const rate = 125 * M;
  const r = simulate({ rate, hostPerMs: 400 * 1000, ms: 10_000, stallAt: 1000, stallMs: 5000 });
  const most = (rate / 1000) * (1000 + MAX_DEBT_MS);
  assert.ok(r.afterStall <= 1.02 * most, `${r.afterStall / M}M in the second after a 5 s stall`);
  const p = new GuestPace(madeUpGuest(null), { entry: false, fps: null, ips: rate, speed: 1, now: 0 });
  p.setSpeed(1, 10_000); // resumed after a pause: nothing owed for the pause
  assert.equal(p.slice(10_000, () => 10_000), null);
});

// Frames as costly as when the pace was chosen, as they are now, and of a
// cost that varies from one frame to the next as the animation's does.
const FRAME_COSTS = [
  ["745k instructions a frame", () => 745_000],
  ["217k instructions a frame", () => 217_000],
  ["129k to 407k, varying", (k) => 129_000 + ((k * 7919) % 278_000)],
];
const BOOT = 25_000_000;
const FPS = PACE.frames_per_second;

// A host whose scheduler cuts the worker off for tens of ms after every
// few ms: the guest gets at least half of what is left of the host (or of
// the pace), and once the load is gone it is back at the pace within a
// second, however small the chunk had become.
test("a busy host gets the guest what it can give, and the pace comes back", () => {
  const load = { from: 2_000, to: 8_000 }, span = (load.to - load.from) / 1000;
  const cost = 217_000;
  // In instructions (at 125M a second), and in frames: what a second of
  // the guest holds, and what it had of the host.
  const paces = [
    { rate: 125 * M, ran: (r, from, to) => r.between(from, to), could: (host) => Math.min(125 * M, host * LOADED_SHARE) },
    {
      frames: { boot: BOOT, cost: () => cost },
      ran: (r, from, to) => r.framesBetween(from, to),
      could: (host) => Math.min(FPS, (host * LOADED_SHARE) / cost),
    },
  ];
  for (const { rate, frames, ran, could } of paces) {
    for (const host of [200 * M, 400 * M]) {
      for (const refreshMs of REFRESHES) {
        const r = simulate({ rate, frames, hostPerMs: host / 1000, ms: 12_000, refreshMs, load });
        const got = ran(r, load.from, load.to) / span, want = could(host);
        const where = `${frames ? "frames" : "instructions"}, host ${host / M}M/s, refresh ${refreshMs}`;
        assert.ok(got >= 0.5 * want, `${where}: ${got.toFixed(1)}/s of the ${want.toFixed(1)}/s the busy host had`);
        const after = ran(r, load.to + 1_000, load.to + 2_000), pace = frames ? FPS : rate;
        assert.ok(Math.abs(after - pace) / pace < 0.03, `${where}: ${after} in the second after the load's second`);
      }
    }
  }
});

test("a chunk shrunk to one grows back within a second", () => {
  for (const [name, rate, host, want] of CASES) {
    const r = simulate({ rate, hostPerMs: host / 1000, ms: 3_000, chunk: 1 });
    const got = r.between(1_000, 3_000) / 2;
    assert.ok(Math.abs(got - want) / want < 0.03, `${name}: ${got / M}M/s in the two seconds after the first`);
  }
});


test("the default pace is the designed frame rate, whatever a frame costs", () => {
  for (const [name, cost] of FRAME_COSTS) {
    for (const refreshMs of REFRESHES) {
      const r = simulate({ frames: { boot: BOOT, cost }, hostPerMs: 400 * 1000, ms: 12_000, refreshMs });
      const fps = r.framesBetween(2_000, 12_000) / 10;
      assert.ok(Math.abs(fps - FPS) / FPS < 0.01, `${name}, refresh ${refreshMs}: ${fps} frames/s`);
      // The boot, before the first frame, keeps the instruction pace.
      const bootMs = (1000 * BOOT) / BASE_RATE;
      const boot = r.framesBetween(0, 0.9 * bootMs), started = r.framesBetween(0, 1.25 * bootMs);
      assert.ok(boot === 0 && started > 0, `${name}: ${boot} frames within the boot, ${started} just after`);
      // A slice ends where a frame does, so the picture shown is whole.
      assert.ok(r.whole > 0.99, `${name}, refresh ${refreshMs}: ${(100 * r.whole).toFixed(1)} % of slices end on an entry`);
    }
  }
});

test("speeds are multiples of the frame rate, max and a slow host the host's", () => {
  const cost = FRAME_COSTS[1][1];
  const cases = [
    // speed, host (instructions/s), frame cost, frames a second to reach
    [0.25, 400 * M, cost, FPS / 4],
    [0.5, 400 * M, cost, FPS / 2],
    [2, 400 * M, cost, FPS * 2],
    [4, 400 * M, cost, FPS * 4],
    ["max", 400 * M, cost, (400 * M) / cost(0)],
    [1, 200 * M, () => 2 * M, 100],
  ];
  for (const [speed, host, frameCost, want] of cases) {
    const r = simulate({ frames: { boot: BOOT, cost: frameCost }, speed, hostPerMs: host / 1000, ms: 8_000 });
    const fps = r.framesBetween(2_000, 8_000) / 6;
    assert.ok(Math.abs(fps - want) / want < 0.03, `speed ${speed}, host ${host / M}M/s: ${fps} frames/s, want ${want}`);
  }
});

// A guest that works a little at each tick of its timer and waits in hlt
// for the rest: the machine spends a run's budget on the wait as the time it
// lasts, and the pace counts that time, so the guest's clock keeps the pace
// however little of it is instructions (counted in instructions, its timer
// would run hundreds of times too fast).
test("an idle guest's clock keeps the pace in instructions", () => {
  const TICK = 1_000_000, WORK = 1_000; // in the machine's nanoseconds
  let count = 0, time = 0;
  const guest = {
    instructions: () => count,
    clock: () => time,
    run(n) {
      for (let left = n; left > 0;) {
        const into = time % TICK, busy = into < WORK;
        const step = Math.min((busy ? WORK : TICK) - into, left);
        if (busy) count += step;
        time += step;
        left -= step;
      }
      return Stop.BUDGET;
    },
  };
  const pace = new GuestPace(guest, { entry: false, fps: null, ips: BASE_RATE, speed: 1, now: 0 });
  const MS = 2000;
  for (let now = 0; now < MS; now += 1) pace.slice(now, () => now + 0.01);
  const asked = (BASE_RATE * MS) / 1000;
  assert.ok(Math.abs(time - asked) < 0.02 * asked, `guest time ${time} against ${asked}`);
  assert.ok(Math.abs(count - time / (TICK / WORK)) <= WORK, `instructions ${count}`);
});
