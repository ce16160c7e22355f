// The machine's own thread. It runs slices of guest instructions: each slice
// is what is due at the chosen rate since the last one, so the guest keeps
// its pace whatever the host's timer granularity; the debt is capped, so a
// host too slow for the rate slows the guest down instead of freezing the
// page. Between slices it answers the page: COM1 bytes as they come, one
// copy of the display per refresh the page asks for, status once a second.
import { BASE_RATE, Stop, Vm } from "./vm.js";

const SLICE_MS = 8; // one run call's length: frame requests wait at most this
const MAX_DEBT_MS = 50; // time owed beyond this is forgiven, not caught up
const IDLE_MS = 2; // sleep when nothing is due yet
const STATUS_MS = 1000;
const FIRST_CHUNK = 1 << 20;

let vm = null;
let speed = 1; // a multiple of BASE_RATE, or "max"
let state = "loading"; // running | paused | halted | fault
let report = "";
let debt = 0; // instructions due and not yet run
let last = 0; // performance.now() of the last accounting
let chunk = FIRST_CHUNK; // instructions the host runs in about SLICE_MS
let scheduled = false;
let lastFrameAt = -1; // instruction count of the last display copy sent
const rate = { at: 0, instructions: 0, ips: null };

// A zero-delay yield: setTimeout clamps nested calls to 4 ms or more.
const channel = new MessageChannel();
channel.port1.onmessage = () => { scheduled = false; tick(); };

function schedule(delayMs) {
  if (scheduled || state !== "running") return;
  scheduled = true;
  if (delayMs > 0) setTimeout(() => { scheduled = false; tick(); }, delayMs);
  else channel.port2.postMessage(0);
}

function flushSerial() {
  const bytes = vm.takeSerial();
  if (bytes) postMessage({ type: "serial", bytes }, [bytes.buffer]);
}

function postStatus() {
  postMessage({
    type: "status", state, report, speed, instructions: vm.instructions(),
    askedIps: speed === "max" ? null : speed * BASE_RATE, achievedIps: rate.ips,
  });
}

function account(now) {
  if (now - rate.at < STATUS_MS) return;
  const n = vm.instructions();
  rate.ips = state === "running" ? ((n - rate.instructions) * 1000) / (now - rate.at) : 0;
  rate.at = now;
  rate.instructions = n;
  postStatus();
}

function tick() {
  if (state !== "running") return;
  const start = performance.now();
  let budget = chunk;
  if (speed !== "max") {
    const perMs = (speed * BASE_RATE) / 1000;
    debt = Math.min(debt + (start - last) * perMs, MAX_DEBT_MS * perMs);
    last = start;
    budget = Math.min(chunk, Math.floor(debt));
    if (budget < 1) {
      account(start);
      schedule(IDLE_MS);
      return;
    }
  }
  const before = vm.instructions();
  const stop = vm.run(budget);
  const ran = vm.instructions() - before;
  const end = performance.now();
  if (speed !== "max") debt -= ran;
  // Keep one run call near SLICE_MS on this host.
  if (budget === chunk && end > start) chunk = Math.max(1, Math.round((chunk * SLICE_MS) / (end - start)));
  flushSerial();
  if (stop !== Stop.BUDGET) {
    state = stop === Stop.HALTED ? "halted" : "fault";
    report = vm.stopText();
    postStatus();
    return;
  }
  account(end);
  schedule(0);
}

function sendFrame() {
  const n = vm ? vm.instructions() : -1;
  if (!vm || n === lastFrameAt) {
    postMessage({ type: "frame", same: true });
    return;
  }
  lastFrameAt = n;
  const pixels = vm.displayCopy();
  postMessage({ type: "frame", pixels, instructions: n }, [pixels.buffer]);
}

function setRunning(on) {
  if (state !== "running" && state !== "paused") return;
  state = on ? "running" : "paused";
  last = performance.now();
  debt = 0;
  rate.at = last;
  rate.instructions = vm.instructions();
  rate.ips = on ? rate.ips : 0;
  postStatus();
  schedule(0);
}

onmessage = async (event) => {
  const m = event.data;
  switch (m.type) {
    case "boot": {
      speed = m.speed ?? 1;
      try {
        vm = await Vm.create(m.module);
      } catch (err) {
        postMessage({ type: "loaded", ok: false, message: `the machine did not start: ${err}` });
        return;
      }
      const { ok, message } = vm.load(m.image);
      postMessage({ type: "loaded", ok, message });
      if (!ok) return;
      state = m.paused ? "paused" : "running";
      last = rate.at = performance.now();
      postStatus();
      schedule(0);
      break;
    }
    case "frame": sendFrame(); break;
    case "pause": setRunning(false); break;
    case "resume": setRunning(true); break;
    case "speed":
      speed = m.speed;
      debt = 0;
      last = performance.now();
      postStatus();
      break;
  }
};
