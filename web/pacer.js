// How much guest work the worker runs next, and when. The pace is in guest
// frames where the image's frame entry is known (runs stop at a breakpoint
// there, and each stop is a frame), so the animation runs at the rate it was
// designed for whatever a frame costs; otherwise, and before the first frame,
// in guest instructions. At a fixed rate a slice is what fell due since the
// last one, so the guest keeps its pace whatever the host's timers do. The
// worker runs one when the page asks for a frame, once per display refresh:
// the guest then advances by the time between two refreshes from one frame
// shown to the next, and the worker wakes once per refresh instead of
// polling. With no refresh asking (a hidden tab) a timer every IDLE_MS does
// the same. What is owed is capped, so a host too slow for the rate slows the
// guest down instead of freezing the page. The due of one refresh may take up
// to PACED_SLICE_MS of the host's time, about one refresh at 60 Hz, so that a
// host with little headroom still runs it in one piece. A host too slow for
// the pace, and the unpaced ("max") machine, run slice after slice of about
// SLICE_MS each, which bounds how long a frame request waits. In frames, a
// slice ends where a frame does unless the next one would not fit in it.
//
// The host's speed is timed over slices that add up to TIMED_MS at least,
// so that short slices count as well as long ones (a clock may tick in
// steps of a millisecond), and a run of them too short to time still shows
// that the host is at least so fast. One slice cut by the host's scheduler
// halves the chunk at most, and it doubles again from the next slices
// timed: whatever it fell to, it grows back within a few dozen slices.
import { Stop } from "./vm.js";

export const SLICE_MS = 8; // unpaced
export const PACED_SLICE_MS = 16;
export const MAX_DEBT_MS = 50;
export const MIN_SLICE_MS = 1;
export const IDLE_MS = 20;
export const TIMED_MS = 2;
const FIRST_CHUNK = 1 << 20;

// Whether a rate achieved falls short of the one asked by more than the
// status line lets pass without saying that the host is too slow.
export function shortOfPace(asked, achieved) {
  return asked > 0 && achieved !== null && achieved !== undefined && achieved < 0.9 * asked;
}

export class Pacer {
  // rate: guest instructions (or frames, with frames true) per second, or
  // null for unpaced.
  constructor(rate, now, frames = false) {
    this.chunk = FIRST_CHUNK; // instructions the host runs in about SLICE_MS
    this.timed = { ran: 0, ms: 0 }; // slices not yet timed
    this.setRate(rate, now, frames);
  }

  setRate(rate, now, frames = this.frames) {
    this.rate = rate;
    this.frames = frames;
    this.debt = 0;
    this.last = now;
  }

  // What a slice at time now (ms) runs: in instructions, its budget; in
  // frames, how many frames at most (Infinity unpaced). 0: too little is
  // due yet.
  budget(now) {
    if (this.rate === null) return this.frames ? Infinity : this.chunk;
    const perMs = this.rate / 1000;
    const most = this.most();
    this.debt = Math.min(this.debt + (now - this.last) * perMs, MAX_DEBT_MS * perMs);
    this.last = now;
    if (this.debt < this.least()) return 0;
    return this.frames ? Math.floor(this.debt) : Math.min(most, Math.floor(this.debt));
  }

  // The instructions the next slice may take.
  most() {
    return this.behind() ? this.chunk : (this.chunk * PACED_SLICE_MS) / SLICE_MS;
  }

  // After a slice: `units` of the pace (instructions, or frames) done with
  // `ran` instructions retired in `ms`.
  done(units, ran, ms) {
    if (this.rate !== null) this.debt = Math.max(0, this.debt - units);
    if (ran <= 0) return;
    const t = this.timed;
    t.ran += ran;
    t.ms += Math.max(0, ms);
    let estimate;
    if (t.ms >= TIMED_MS) {
      estimate = (t.ran * SLICE_MS) / t.ms;
      t.ran = t.ms = 0;
    } else {
      estimate = Math.max(this.chunk, (t.ran * SLICE_MS) / TIMED_MS);
    }
    // At most doubling or halving at a time, so that one odd slice does
    // not swing it.
    this.chunk = Math.max(1, Math.min(2 * this.chunk, Math.max(this.chunk >> 1, Math.round(estimate))));
  }

  // Whether the next slice is due at once: unpaced, or the last one was cut
  // short of what was owed (the host is behind the pace).
  behind() {
    return this.rate === null || this.debt >= this.least();
  }

  // The least a slice runs: a frame, or MIN_SLICE_MS of instructions.
  least() {
    return this.frames ? 1 : (MIN_SLICE_MS * this.rate) / 1000;
  }
}

// The machine's time, where it keeps one apart from its count.
const time = (m) => (m.clock ? m.clock() : m.instructions());

// The guest run in slices as a Pacer hands them out, on a machine with
// vm.js's run(n) and instructions(). entry: whether the machine stops at
// the image's frame entry (a breakpoint there); then, once it has reached
// it, the pace is `fps` frames a second times speed, and before that (the
// boot) and without an entry `ips` instructions. speed: a multiple of
// those, or "max".
export class GuestPace {
  constructor(machine, { entry, fps, ips, speed, now }) {
    this.machine = machine;
    this.entry = entry;
    this.base = { fps, ips };
    this.frame = 0; // frame entries so far
    this.atEntry = false; // the machine stands at the frame entry
    this.entryAt = 0; // the instruction count at the last entry
    this.frameCost = 0; // instructions from the last entry but one to the last
    this.startedAt = null; // the time of the first entry
    this.speed = speed;
    this.pacer = new Pacer(this.rate(), now, this.inFrames());
  }

  inFrames() {
    return this.entry && this.frame > 0;
  }

  rate() {
    if (this.speed === "max") return null;
    return this.speed * (this.inFrames() ? this.base.fps : this.base.ips);
  }

  // The frames a second asked, once paced in frames, else the instructions
  // a second asked; null unpaced.
  askedFps() {
    return this.inFrames() ? this.rate() : null;
  }

  askedIps() {
    return this.inFrames() ? null : this.rate();
  }

  // A new speed, or the pace started afresh at now (after a pause).
  setSpeed(speed, now) {
    this.speed = speed;
    this.pacer.setRate(this.rate(), now, this.inFrames());
  }

  // One slice at time now, timed by clock(); the last run's Stop, or null
  // when nothing was due.
  slice(now, clock) {
    const p = this.pacer, m = this.machine;
    const due = p.budget(now);
    if (due <= 0) return null;
    const before = m.instructions();
    let stop = Stop.BUDGET, units = 0, ran = null;
    if (!p.frames) {
      // A budget is spent in the machine's time, of which a halted guest's
      // wait is part: paced so, an idle guest's timers keep the pace too.
      const since = time(m);
      stop = this.run(due);
      units = ran = time(m) - since;
      if (this.inFrames()) {
        // The frame loop began: from here on the pace is in frames.
        this.startedAt = clock();
        p.done(units, units, this.startedAt - now);
        p.setRate(this.rate(), now, true);
        return stop;
      }
    } else {
      const most = p.most();
      for (;;) {
        const left = most - (m.instructions() - before);
        if (left < 1) break;
        stop = this.run(left);
        if (stop !== Stop.BREAKPOINT) break;
        units++;
        if (units >= due || m.instructions() - before + this.frameCost > most) break;
      }
    }
    p.done(units, ran ?? m.instructions() - before, clock() - now);
    return stop;
  }

  // At most n instructions, up to the next frame entry.
  run(n) {
    const m = this.machine;
    const stop = m.run(n);
    this.atEntry = stop === Stop.BREAKPOINT;
    if (this.atEntry) {
      const at = m.instructions();
      if (this.frame > 0) this.frameCost = at - this.entryAt;
      this.entryAt = at;
      this.frame++;
    }
    return stop;
  }
}
