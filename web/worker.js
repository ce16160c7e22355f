// The machine's own thread. It runs slices of guest work as the pacer
// (pacer.js) hands them out: in frames where the image's frame entry is
// known (the machine stops at a breakpoint there), else in instructions.
// Between slices it answers the page: COM1 bytes as they come, the display
// for each refresh the page asks for, status once a second. Keys typed into
// the console reach COM1's receiver between slices too, so a run is the
// same for the same bytes at the same instruction counts.
import { GuestPace, IDLE_MS } from "./pacer.js";
import { functionAddress } from "./elf.js";
import { changedRects, packRects } from "./picture.js";
import { Control, ControlField, Frame, Loaded, Message, Serial, Status } from "./protocol.js";
import { BASE_RATE, Stop, Vm } from "./vm.js";

const STATUS_MS = 1000;
// What this machine is and can do, in its LOADED message.
const CAPABILITIES = {
  [Loaded.MACHINE]: "browser", [Loaded.LABEL]: "this browser: WebAssembly in a Web Worker", [Loaded.CAN_BOOT]: true,
  [Loaded.CAN_SET_SPEED]: true, [Loaded.CAN_STEP_FRAMES]: true, [Loaded.CAN_INPUT]: true,
};
// Block entries before the JIT compiles a block. Each compiled block is a
// module the engine compiles twice (at once, then in its top tier on
// background threads), and paced the machine runs few instructions a
// second: below this count a block costs the page more in compiling than
// it saves, and the machine's default compiles many such blocks in the
// first minute of the frame loop.
const JIT_THRESHOLD = 10000;

let vm = null;
let speed = 1; // a multiple of the pace, or "max"
let state = "loading"; // running | paused | waiting | halted | fault
let report = null; // why it stopped, while it is stopped
let pace = null; // GuestPace
let queued = false; // a tick waits in the channel
let timer = null; // or behind this timeout
let lastFrameAt = -1; // instruction count of the last display copy sent
let shownOnce = false; // the page has a picture (the machine keeps a copy of it)
let asDrawn = false; // show the display as the guest writes it, not whole frames
let stepping = false; // a step to the next frame entry is under way
let inputDropped = 0; // typed bytes COM1's full queue did not take
let inputOn = false; // the guest reads COM1, as the page was last told
const rate = { at: 0, instructions: 0, ips: null, frame: 0, fps: null };

// A zero-delay yield: setTimeout clamps nested calls to 4 ms or more.
const channel = new MessageChannel();
channel.port1.onmessage = () => { queued = false; tick(); };

// The next tick: at once when a slice is due already, else at the next
// frame request or after IDLE_MS, whichever comes first.
function schedule() {
  if (queued || state !== "running") return;
  if (pace.pacer.behind()) {
    clearTimeout(timer);
    timer = null;
    queued = true;
    channel.port2.postMessage(0);
  } else if (timer === null) {
    timer = setTimeout(() => { timer = null; tick(); }, IDLE_MS);
  }
}

function flushSerial() {
  const bytes = vm.takeSerial();
  if (bytes) postMessage({ type: Message.SERIAL, [Serial.BYTES]: bytes }, [bytes.buffer]);
}

// `at` is this thread's clock when the count was taken, so that a reader
// can time the rate between two reports without the messages' delays.
// frame: frame entries so far, fps: over the last status interval (both
// null without a frame entry).
function postStatus() {
  inputOn = vm.listening();
  postMessage({
    type: Message.STATUS, [Status.STATE]: state, [Status.REPORT]: report, [Status.SPEED]: speed,
    [Status.INSTRUCTIONS]: vm.instructions(), [Status.AT]: performance.now(),
    [Status.SERIAL_LOST]: vm.serialLost(), [Status.INPUT_ON]: inputOn, [Status.INPUT_DROPPED]: inputDropped,
    [Status.ASKED_IPS]: pace.askedIps(), [Status.ACHIEVED_IPS]: rate.ips,
    [Status.FRAME]: pace.entry ? pace.frame : null, [Status.FPS]: pace.entry ? rate.fps : null,
    [Status.ASKED_FPS]: pace.askedFps(),
  });
}

function account(now) {
  if (now - rate.at < STATUS_MS) return;
  // The rate in the machine's time, which a halted guest's wait is part of,
  // as the pace is: an idle guest keeps its pace.
  const n = vm.clock(), running = state === "running";
  rate.ips = running ? ((n - rate.instructions) * 1000) / (now - rate.at) : 0;
  // Frames a second from the first frame on, in the report that has it.
  const since = rate.frame === 0 && pace.startedAt !== null ? Math.max(rate.at, pace.startedAt) : rate.at;
  rate.fps = running ? ((pace.frame - rate.frame) * 1000) / Math.max(now - since, 1) : 0;
  restartRate(now);
  postStatus();
}

function restartRate(now) {
  rate.at = now;
  rate.instructions = vm.clock();
  rate.frame = pace.frame;
}

// After a run that ended neither in its budget nor at a breakpoint. A guest
// in hlt with interrupts on that reads COM1 waits for what is typed; one
// that does not has nothing left to wake it.
function stopped(stop) {
  if (stop === Stop.HALTED && vm.waiting() && vm.listening()) {
    state = "waiting";
    report = null;
  } else {
    state = stop === Stop.HALTED ? "halted" : "fault";
    report = vm.stopText() || null;
  }
}

// Typed bytes for COM1, given to the machine between two slices. A waiting
// guest runs on at once; a paused one finds them on resuming. What its
// queue cannot hold is dropped and counted, as keys typed into a full
// buffer are: a guest that never reads must not grow the page's memory.
function input(bytes) {
  if (!vm || state === "halted" || state === "fault") return;
  const taken = vm.receive(bytes);
  if (taken < bytes.length) {
    inputDropped += bytes.length - taken;
    postStatus();
  }
  // No status for the wake itself: a guest that echoes a key waits again
  // within the slice, and the page's status region, read out on a change,
  // would say "running" and "waiting" for every key typed.
  if (state === "waiting") {
    state = "running";
    restartRate(performance.now());
    tick();
  }
}

function tick() {
  if (state !== "running") return;
  clearTimeout(timer);
  timer = null;
  const start = performance.now();
  const stop = pace.slice(start, () => performance.now());
  if (stop !== null) {
    flushSerial();
    if (stop !== Stop.BUDGET && stop !== Stop.BREAKPOINT) {
      stopped(stop);
      postStatus();
      return;
    }
  }
  // The page hears at once that the guest now reads COM1, not a second on.
  if (vm.listening() !== inputOn) postStatus();
  account(performance.now());
  schedule();
}

// Whether the page is shown whole frames only: the display as it stands
// at a frame entry, between two frames. Not before the first frame (the
// boot screen draws no frames), nor once the machine has stopped for good.
function wholeFrames() {
  return pace.inFrames() && !asDrawn && (state === "running" || state === "paused");
}

// The display as it is now, in the buffer the page handed back (a fresh one
// the first time): one copy per frame shown, and nothing when the machine
// did not run since the last one, or, in whole frames, stands inside one.
function sendFrame(buffer) {
  const back = buffer ? [buffer] : [];
  const n = vm ? vm.instructions() : lastFrameAt;
  const whole = vm !== null && pace !== null && wholeFrames();
  if (n === lastFrameAt || (whole && !pace.atEntry)) {
    postMessage({ type: Message.FRAME, [Frame.SAME]: true, [Frame.BUFFER]: buffer }, back);
    return;
  }
  lastFrameAt = n;
  const { width, height, bytes } = vm.screen;
  const pixels = buffer && buffer.byteLength === bytes ? new Uint32Array(buffer) : new Uint32Array(bytes / 4);
  // Only what differs from the picture the page has (all of it the first
  // time); the page sets alpha to 255, off the machine's thread.
  const live = vm.display();
  const display = new Uint32Array(live.buffer, live.byteOffset, bytes / 4);
  const rects = shownOnce ? changedRects(vm.displayRows(), width, height) : [0, 0, width, height];
  shownOnce = true;
  packRects(display, rects, width, pixels, vm.shownPicture());
  // frame: the entries so far, so the picture of the k-th entry shows the
  // end of the guest's frame k - 2 (the first shows the boot screen).
  postMessage({ type: Message.FRAME, [Frame.BUFFER]: pixels.buffer, [Frame.RECTS]: rects, [Frame.INSTRUCTIONS]: n,
    [Frame.WHOLE]: whole, [Frame.FRAME]: pace?.entry ? pace.frame : null }, [pixels.buffer]);
}

// Pause's "step one frame": on to the next frame entry, in slices so that
// the page is answered meanwhile however long the frame.
function stepFrame() {
  stepping = state === "paused" && pace.entry;
  if (!stepping) return;
  const stop = pace.run(pace.pacer.chunk);
  flushSerial();
  if (stop === Stop.BUDGET) {
    setTimeout(stepFrame, 0);
    return;
  }
  stepping = false;
  if (stop !== Stop.BREAKPOINT) stopped(stop);
  postStatus();
}

// A refresh: the frame goes first, then what fell due since the last slice
// runs, so the page never waits for a slice and the next frame shows the
// guest a refresh further on.
function onFrameRequest(buffer) {
  sendFrame(buffer);
  if (vm && !queued) tick();
}

function setRunning(on) {
  if (state !== "running" && state !== "paused" && state !== "waiting") return;
  state = on ? "running" : "paused";
  const now = performance.now();
  pace.setSpeed(speed, now);
  restartRate(now);
  if (!on) rate.ips = rate.fps = 0;
  postStatus();
  schedule();
}

onmessage = async (event) => {
  const m = event.data;
  switch (m.type) {
    case Control.BOOT: {
      speed = m[ControlField.SPEED] ?? 1;
      asDrawn = m[ControlField.AS_DRAWN] ?? false;
      try {
        vm = await Vm.create(m[ControlField.MODULE], { jitThreshold: JIT_THRESHOLD });
      } catch (err) {
        postMessage({ type: Message.LOADED, [Loaded.OK]: false, [Loaded.MESSAGE]: `the machine did not start: ${err}` });
        return;
      }
      const { ok, message } = vm.load(m[ControlField.IMAGE]);
      const { base, width, height } = vm.screen;
      postMessage({ type: Message.LOADED, [Loaded.OK]: ok, [Loaded.MESSAGE]: message, ...CAPABILITIES,
        [Loaded.BASE]: base, [Loaded.WIDTH]: width, [Loaded.HEIGHT]: height });
      if (!ok) return;
      state = "running";
      // The frame loop's entry, where the image has one: the machine stops
      // there before every frame.
      const designed = m[ControlField.PACE];
      const entry = functionAddress(new Uint8Array(m[ControlField.IMAGE]), designed.frame_entry);
      const stops = entry !== null && vm.addBreakpoint(entry);
      const now = performance.now();
      pace = new GuestPace(vm, { entry: stops, fps: designed.frames_per_second, ips: BASE_RATE, speed, now });
      restartRate(now);
      postStatus();
      tick();
      break;
    }
    case Control.FRAME: onFrameRequest(m[ControlField.BUFFER]); break;
    case Control.PAUSE: setRunning(false); break;
    case Control.RESUME: setRunning(true); break;
    case Control.STEP: if (pace && !stepping) stepFrame(); break;
    case Control.INPUT: input(m[ControlField.BYTES]); break;
    case Control.DRAWING:
      asDrawn = m[ControlField.AS_DRAWN];
      lastFrameAt = -1; // the next request gets the display as that way shows it
      break;
    case Control.SPEED:
      speed = m[ControlField.SPEED];
      if (pace) {
        pace.setSpeed(speed, performance.now());
        schedule();
      }
      if (vm) postStatus();
      break;
  }
};
