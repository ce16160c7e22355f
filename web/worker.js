// The machine's own thread. It runs slices of guest instructions as the
// pacer (pacer.js) hands them out; between slices it answers the page: COM1
// bytes as they come, one copy of the display per refresh the page asks for,
// status once a second.
import { Pacer } from "./pacer.js";
import { BASE_RATE, Stop, Vm } from "./vm.js";

const IDLE_MS = 2; // sleep when no slice is due yet
const STATUS_MS = 1000;

let vm = null;
let speed = 1; // a multiple of BASE_RATE, or "max"
let state = "loading"; // running | paused | halted | fault
let report = "";
let pacer = null;
let scheduled = false;
let lastFrameAt = -1; // instruction count of the last display copy sent
const rate = { at: 0, instructions: 0, ips: null };

const rateOf = (s) => (s === "max" ? null : s * BASE_RATE);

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
    serialLost: vm.serialLost(),
    askedIps: rateOf(speed), achievedIps: rate.ips,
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
  const budget = pacer.budget(start);
  if (budget === 0) {
    account(start);
    schedule(IDLE_MS);
    return;
  }
  const before = vm.instructions();
  const stop = vm.run(budget);
  const end = performance.now();
  pacer.done(vm.instructions() - before, end - start);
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
  // The page sets alpha to 255, off the machine's thread.
  const pixels = vm.display().slice();
  postMessage({ type: "frame", pixels, instructions: n }, [pixels.buffer]);
}

function setRunning(on) {
  if (state !== "running" && state !== "paused") return;
  state = on ? "running" : "paused";
  const now = performance.now();
  pacer.setRate(rateOf(speed), now);
  rate.at = now;
  rate.instructions = vm.instructions();
  if (!on) rate.ips = 0;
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
      state = "running";
      const now = performance.now();
      pacer = new Pacer(rateOf(speed), now);
      rate.at = now;
      postStatus();
      schedule(0);
      break;
    }
    case "frame": sendFrame(); break;
    case "pause": setRunning(false); break;
    case "resume": setRunning(true); break;
    case "speed":
      speed = m.speed;
      if (pacer) pacer.setRate(rateOf(speed), performance.now());
      if (vm) postStatus();
      break;
  }
};
