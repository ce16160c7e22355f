// How many guest instructions the worker runs next, and when. At a fixed
// rate a slice is what fell due since the last one, so the guest keeps its
// pace whatever the host's timers do. The worker runs one when the page asks
// for a frame, once per display refresh: the guest then advances by the time
// between two refreshes from one frame shown to the next, and the worker
// wakes once per refresh instead of polling. With no refresh asking (a
// hidden tab) a timer every IDLE_MS does the same. What is owed is capped,
// so a host too slow for the rate slows the guest down instead of freezing
// the page. The due of one refresh may take up to PACED_SLICE_MS of the
// host's time, about one refresh at 60 Hz, so that a host with little
// headroom still runs it in one piece. A host too slow for the pace, and the
// unpaced ("max") machine, run slice after slice of about SLICE_MS each,
// which bounds how long a frame request waits.
//
// The host's speed is timed over slices that add up to TIMED_MS at least,
// so that short slices count as well as long ones (a clock may tick in
// steps of a millisecond), and a run of them too short to time still shows
// that the host is at least so fast. One slice cut by the host's scheduler
// halves the chunk at most, and it doubles again from the next slices
// timed: whatever it fell to, it grows back within a few dozen slices.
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
  // rate: guest instructions per second, or null for unpaced.
  constructor(rate, now) {
    this.chunk = FIRST_CHUNK; // what the host runs in about SLICE_MS
    this.timed = { ran: 0, ms: 0 }; // slices not yet timed
    this.setRate(rate, now);
  }

  setRate(rate, now) {
    this.rate = rate;
    this.debt = 0;
    this.last = now;
  }

  // The next slice's budget at time now (ms); 0: too little is due yet.
  budget(now) {
    if (this.rate === null) return this.chunk;
    const perMs = this.rate / 1000;
    const behind = this.behind();
    this.debt = Math.min(this.debt + (now - this.last) * perMs, MAX_DEBT_MS * perMs);
    this.last = now;
    if (this.debt < MIN_SLICE_MS * perMs) return 0;
    const most = behind ? this.chunk : (this.chunk * PACED_SLICE_MS) / SLICE_MS;
    return Math.min(most, Math.floor(this.debt));
  }

  // After a slice: `ran` instructions retired in `ms`.
  done(ran, ms) {
    if (this.rate !== null) this.debt = Math.max(0, this.debt - ran);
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
    return this.rate === null || this.debt >= (MIN_SLICE_MS * this.rate) / 1000;
  }
}
