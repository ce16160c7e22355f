// How many guest instructions the worker runs next. At a fixed rate, a slice
// is what fell due since the last one, so the guest keeps its pace whatever
// the host's timer granularity; what is owed is capped, so a host too slow
// for the rate slows the guest down instead of freezing the page; less than
// a minimum slice due means sleep, so a fast host idles instead of spinning.
// Unpaced ("max"), a slice is what the host runs in about SLICE_MS. The
// length of one call is kept near SLICE_MS either way, which bounds how long
// a frame request waits.
export const SLICE_MS = 8;
export const MAX_DEBT_MS = 50;
export const MIN_SLICE_MS = 1;
const FIRST_CHUNK = 1 << 20;

export class Pacer {
  // rate: guest instructions per second, or null for unpaced.
  constructor(rate, now) {
    this.chunk = FIRST_CHUNK; // what the host runs in about SLICE_MS
    this.setRate(rate, now);
  }

  setRate(rate, now) {
    this.rate = rate;
    this.debt = 0;
    this.last = now;
  }

  // The next slice's budget at time now (ms); 0: sleep a little first.
  budget(now) {
    if (this.rate === null) return this.chunk;
    const perMs = this.rate / 1000;
    this.debt = Math.min(this.debt + (now - this.last) * perMs, MAX_DEBT_MS * perMs);
    this.last = now;
    if (this.debt < MIN_SLICE_MS * perMs) return 0;
    return Math.min(this.chunk, Math.floor(this.debt));
  }

  // After a slice: `ran` instructions retired in `ms`.
  done(ran, ms) {
    if (this.rate !== null) this.debt = Math.max(0, this.debt - ran);
    // The host's speed from slices long enough to time, at most doubling or
    // halving the chunk at a time so that one odd slice does not swing it.
    if (ms >= 1 && ran > 0) {
      const estimate = Math.round((ran * SLICE_MS) / ms);
      this.chunk = Math.max(1, Math.min(2 * this.chunk, Math.max(this.chunk >> 1, estimate)));
    }
  }
}
