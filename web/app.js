// The page: one for both machines. Served by the bridge it shows QEMU on the
// host (the bridge answers /status); served as static files it runs the
// machine itself, in a Web Worker. Everything else is the same: what the
// machine can do comes in its LOADED message (protocol.js).
import { Backend } from "./backend.js";
import { SocketTransport } from "./bridge-backend.js";
import { SerialConsole } from "./console.js";
import { plan, planAlone, screenSize, step } from "./layout.js";
import { shortOfPace } from "./pacer.js";
import { BridgeStatus, STOPPED, Status } from "./protocol.js";
import { WorkerTransport } from "./worker-backend.js";

const $ = (id) => document.getElementById(id);
const canvas = $("screen");
const ctx = canvas.getContext("2d");
const serial = new SerialConsole($("console"));

// What the page knows; also read by the browser tests.
const state = {
  machine: null, connected: false, run: "starting",
  report: null, speed: 1, askedIps: null, achievedIps: null, askedFps: null, guestFps: null, seq: 0, updates: 0, ups: 0,
  frame: null, pictureFrame: null, asDrawn: false,
  serialBytes: 0, serialResets: 0, instructions: 0, statusAt: null, drawnAt: 0, image: "", scale: 1, arrangement: "beside", crisp: true, zoom: "fit",
  message: "", firstPixelMs: null, input: false,
};
window.quorvel = { state, canvas, terminal: serial, serialChunks: serial.chunks, backend: null };

// Black until the machine draws, at whatever size the canvas has: its
// display's comes in LOADED.
function blank() {
  ctx.fillStyle = "#000";
  ctx.fillRect(0, 0, canvas.width, canvas.height);
}
blank();

const STATE_WORDS = { running: "running", paused: "paused", halted: "halted", exited: "exited",
  starting: "starting", loading: "loading", unknown: "unknown", waiting: "waiting for input (hlt)" };

function millions(ips) {
  return `${(ips / 1e6).toFixed(ips >= 1e8 ? 0 : 1)}M`;
}

// Announced to screen readers only when the words change, not every second.
function showState() {
  let words;
  if (state.machine !== null && !state.connected) words = "disconnected — retrying";
  else if (STOPPED.includes(state.run) && state.report) words = state.report; // "halted …", "QEMU exited"
  else words = STATE_WORDS[state.run] || state.run;
  if ($("state").textContent !== words) $("state").textContent = words;
  $("state").className = { running: "ok", waiting: "ok", paused: "warn", halted: "warn", fault: "bad",
    exited: "bad" }[state.run] || (state.connected ? "" : "bad");
  $("pause").textContent = state.run === "paused" ? "Resume" : "Pause";
  $("step").disabled = !(state.run === "paused" && state.frame !== null && window.quorvel.backend?.canStepFrames);
  $("pause").setAttribute("aria-pressed", String(state.run === "paused"));
  // A machine that stopped for good has nothing to pause; Restart boots it again.
  $("pause").disabled = STOPPED.includes(state.run);
}

// The pace in frames where the guest's frame entry is known, else in
// instructions; "host too slow" when the rate falls short of the pace.
function showRates() {
  const got = state.achievedIps === null || state.achievedIps === undefined ? "–" : millions(state.achievedIps);
  const fps = state.guestFps === null ? "–" : state.guestFps.toFixed(0);
  const slow = (asked, achieved) => (state.run === "running" && shortOfPace(asked, achieved) ? "host too slow: " : "");
  let text;
  if (state.askedFps) text = `${slow(state.askedFps, state.guestFps)}${fps} of ${state.askedFps} frames/s · ${got} instr/s`;
  else if (state.askedIps) text = `${slow(state.askedIps, state.achievedIps)}${got} of ${millions(state.askedIps)} instr/s`;
  else text = `${state.guestFps === null ? "" : `${fps} frames/s · `}${got} instr/s${state.speed === "max" ? ", unpaced" : ""}`;
  // The guest's frame number: of the whole frame shown, or of the one it draws.
  const frame = state.pictureFrame ?? (state.frame ? state.frame - 1 : null);
  $("rate").textContent = frame === null ? text : `frame ${frame} · ${text}`;
  $("ups").textContent = `${state.ups} frames/s shown`;
}

// The booted image's name, and the way back to the kernel from any other.
function showImage(name) {
  state.image = name;
  $("image-name").textContent = name;
  $("image").hidden = !name;
  const backend = window.quorvel.backend;
  $("boot-kernel").hidden = !backend || !backend.canBoot || name === backend.kernelName;
}

// Whether the guest reads COM1 (vm.wasm's qvm_serial_listening): then the
// focused console's keys are its input, and the console's title says so.
function showInput(on) {
  const backend = window.quorvel.backend;
  on = on && !!backend?.canInput;
  if (state.input === on) return;
  state.input = on;
  serial.setInput(on ? (bytes) => backend.sendInput(bytes) : null);
  $("console-input").textContent = on ? "COM1, input on" : "COM1, input off";
  $("console-input").title = on ? "What is typed here goes to the guest's COM1"
    : "The image does not read COM1: keys are the page's";
}

function showMessage(text) {
  state.message = text;
  $("message").textContent = text;
  $("message").hidden = !text;
}

// Whether a frame holds anything but black: the first one that does is
// the boot screen's first pixel (measured from the page's opening).
function shows(pixels) {
  const words = new Uint32Array(pixels.buffer, pixels.byteOffset, pixels.byteLength >> 2);
  for (let i = 0; i < words.length; i++) if ((words[i] & 0xffffff) !== 0) return true;
  return false;
}

// The back end tells the page through this.
const view = {
  ctx,
  console: {
    reset() { serial.reset(); state.serialBytes = 0; state.serialResets++; },
  },
  onSerial(bytes) { serial.write(bytes); state.serialBytes = serial.byteCount; },
  // whole: the picture is the display between two frames, at the frame-th
  // entry of the frame loop, so it shows the end of guest frame frame - 2.
  onFrameDrawn(seq, instructions, pixels, { frame = null, whole = false } = {}) {
    state.pictureFrame = whole && frame >= 2 ? frame - 2 : null;
    if (state.firstPixelMs === null && pixels && shows(pixels)) state.firstPixelMs = performance.now();
    state.seq = seq;
    state.updates++;
    if (instructions !== null && instructions !== undefined) state.drawnAt = instructions;
  },
  onConnection() {
    state.connected = window.quorvel.backend.connected;
    showState();
  },
  // The machine said what it is and can do (it does so on every boot).
  onLoaded(backend) {
    if (screenSize(canvas, $("screen-size"), backend)) {
      blank();
      applyLayout();
    }
    state.machine = backend.machine;
    state.connected = backend.connected;
    document.body.dataset.machine = backend.machine;
    $("machine-name").textContent = backend.label;
    $("boot").disabled = !backend.canBoot;
    $("boot-label").title = backend.canBoot ? "Boot another PVH image" : "This machine boots the image it was started with";
    $("speed").disabled = !backend.canSetSpeed;
    $("speed").title = backend.canSetSpeed ? "" : "This machine's pace is set when it starts (make run SPEED=)";
    $("as-drawn").disabled = !backend.canStepFrames;
    showState();
  },
  onNotice(text) { showMessage(text); },
  onImage(name) {
    showImage(name);
    showInput(false);
  },
  onStatus(s) {
    const run = s[Status.STATE];
    state.run = run;
    state.report = s[Status.REPORT] ?? null;
    if (s[Status.INSTRUCTIONS] !== undefined) state.instructions = s[Status.INSTRUCTIONS];
    if (s[Status.AT] !== undefined) state.statusAt = s[Status.AT];
    // A machine stopped for good reads nothing more.
    if (s[Status.INPUT_ON] !== undefined) showInput(s[Status.INPUT_ON] && !STOPPED.includes(run));
    if (s[Status.INPUT_DROPPED]) showMessage(`${s[Status.INPUT_DROPPED]} typed bytes were lost: COM1's input queue was full, the guest read slower than they came`);
    if (s[Status.SERIAL_LOST]) showMessage(`${s[Status.SERIAL_LOST]} COM1 bytes were lost: the machine wrote faster than the page read`);
    if (s[Status.SPEED] !== undefined && s[Status.SPEED] !== null) state.speed = s[Status.SPEED];
    state.askedIps = s[Status.ASKED_IPS] ?? null;
    state.achievedIps = s[Status.ACHIEVED_IPS] ?? null;
    state.askedFps = s[Status.ASKED_FPS] ?? null;
    state.guestFps = s[Status.FPS] ?? null;
    state.frame = s[Status.FRAME] ?? null;
    const chosen = String(state.speed);
    if ([...$("speed").options].some((o) => o.value === chosen)) $("speed").value = chosen;
    showState();
    showRates();
  },
};

// Layout: recomputed on resize, zoom change and fullscreen.
function applyLayout() {
  const panes = $("panes");
  const full = document.fullscreenElement === $("screen-panel");
  const header = document.querySelector("header").offsetHeight +
    document.querySelector("footer").offsetHeight + ($("message").hidden ? 0 : $("message").offsetHeight);
  const screen = { width: canvas.width, height: canvas.height };
  const p = full ? planAlone({ width: innerWidth, height: innerHeight }, state.zoom, screen)
    : plan({ width: document.documentElement.clientWidth, height: innerHeight - header }, state.zoom, screen);
  state.scale = p.scale;
  state.arrangement = p.arrangement;
  state.crisp = p.crisp;
  panes.className = p.arrangement;
  document.body.classList.toggle("scrolls", p.scrolls && !full);
  canvas.classList.toggle("smooth", !p.crisp);
  canvas.style.width = `${Math.floor(screen.width * p.scale)}px`;
  canvas.style.height = `${Math.floor(screen.height * p.scale)}px`;
  for (const b of document.querySelectorAll("[data-zoom]"))
    b.setAttribute("aria-pressed", String(b.dataset.zoom === String(state.zoom)));
  serial.resize();
}

function setZoom(zoom) {
  state.zoom = zoom;
  localStorage.setItem("zoom", String(zoom));
  applyLayout();
}

function parseZoom(text) {
  return text === "fit" || text === "smooth" ? text : Math.max(1, Math.min(4, Number(text) || 1));
}

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else $("screen-panel").requestFullscreen().catch((err) => showMessage(`fullscreen: ${err.message}`));
}

function stamp() {
  return new Date().toISOString().replace(/[:.]/g, "-");
}

function download(blob, name) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

function savePng() {
  canvas.toBlob((blob) => download(blob, `quorvel-${stamp()}.png`), "image/png");
}

async function copyLog() {
  try {
    await navigator.clipboard.writeText(serial.logText());
    showMessage("");
  } catch (err) {
    showMessage(`copy: ${err.message}`);
  }
}

async function bootFile(file) {
  const backend = window.quorvel.backend;
  if (!backend || !backend.canBoot) return;
  // Refused by its size alone: a file beyond the loader's bound is never read.
  if (file.size > backend.maxImageBytes) {
    showMessage(`${file.name}: ${backend.tooLarge}`);
    return;
  }
  const result = await backend.boot(await file.arrayBuffer(), file.name);
  showMessage(result.ok ? "" : `${file.name}: ${result.message}`);
}
window.quorvel.bootFile = bootFile; // as the file input and a drop call it

async function control(what) {
  const backend = window.quorvel.backend;
  try {
    if (what === "pause") await (state.run === "paused" ? backend.resume() : backend.pause());
    else if (what === "restart" || what === "kernel") {
      const result = await (what === "restart" ? backend.restart() : backend.bootKernel());
      if (result && !result.ok) showMessage(result.message);
    }
  } catch (err) {
    showMessage(err.message);
  }
}

// Every key of the page, once: the handler, the footer and the `?` list.
const KEYS = [
  { keys: ["+", "="], shown: "+", what: "zoom in", repeats: true, action: () => setZoom(step(state.scale, +1)) },
  { keys: ["-"], shown: "-", what: "zoom out", repeats: true, action: () => setZoom(step(state.scale, -1)) },
  { keys: ["0"], shown: "0", what: "fit: the largest whole scale", action: () => setZoom("fit") },
  ...[1, 2, 3, 4].map((n) => ({ keys: [String(n)], shown: String(n), what: `${n}x`, group: "1-4",
    action: () => setZoom(n) })),
  { keys: ["s"], shown: "s", what: "smooth: fill the space", action: () => setZoom("smooth") },
  { keys: ["f"], shown: "f", what: "fullscreen", action: toggleFullscreen },
  { keys: [" "], shown: "space", what: "pause or resume", action: () => control("pause") },
  { keys: ["."], shown: ".", what: "paused: one frame on", action: () => $("step").disabled || window.quorvel.backend.stepFrame() },
  { keys: ["?"], shown: "?", what: "this list of keys", action: toggleKeys },
];

function toggleKeys() {
  const dialog = $("keys");
  if (dialog.open) dialog.close();
  else dialog.showModal();
}

// The footer names each key once (1-4 as one), the list every one.
function showKeys() {
  const kbd = (text) => `<kbd>${text === " " ? "space" : text}</kbd>`;
  const grouped = [];
  for (const k of KEYS) {
    const last = grouped[grouped.length - 1];
    if (k.group && last && last.group === k.group) continue;
    grouped.push(k.group ? { shown: k.group, what: "scale", group: k.group } : k);
  }
  $("footer-keys").innerHTML = grouped.map((k) => `${kbd(k.shown)} ${k.what}`).join(", ");
  $("keys-list").innerHTML = KEYS.map((k) => `<dt>${k.keys.map(kbd).join(" ")}</dt><dd>${k.what}</dd>`).join("");
}

function wireControls() {
  for (const b of document.querySelectorAll("[data-zoom]"))
    b.addEventListener("click", () => setZoom(parseZoom(b.dataset.zoom)));
  $("save").addEventListener("click", savePng);
  $("fullscreen").addEventListener("click", toggleFullscreen);
  $("copy-log").addEventListener("click", copyLog);
  $("download-log").addEventListener("click", () =>
    download(new Blob([serial.bytes()], { type: "text/plain;charset=utf-8" }), `quorvel-serial-${stamp()}.log`));
  $("restart").addEventListener("click", () => control("restart"));
  $("step").addEventListener("click", () => window.quorvel.backend.stepFrame());
  $("as-drawn").addEventListener("change", () => {
    state.asDrawn = $("as-drawn").checked;
    window.quorvel.backend.setAsDrawn?.(state.asDrawn);
  });
  $("pause").addEventListener("click", () => control("pause"));
  $("boot-kernel").addEventListener("click", () => control("kernel"));
  $("keys-close").addEventListener("click", () => $("keys").close());
  $("speed").addEventListener("change", () => {
    const v = $("speed").value;
    window.quorvel.backend.setSpeed(v === "max" ? "max" : Number(v));
  });
  $("boot").addEventListener("change", () => {
    const file = $("boot").files[0];
    if (file) bootFile(file).finally(() => { $("boot").value = ""; });
  });
  let dragDepth = 0;
  document.addEventListener("dragenter", (e) => { e.preventDefault(); if (dragDepth++ === 0) $("drop").hidden = false; });
  document.addEventListener("dragleave", () => { if (--dragDepth === 0) $("drop").hidden = true; });
  document.addEventListener("dragover", (e) => e.preventDefault());
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    dragDepth = 0;
    $("drop").hidden = true;
    const file = e.dataTransfer.files[0];
    if (file) bootFile(file);
  });
  // The shortcuts act whatever has focus, except in the console of a guest
  // that reads COM1, whose keys are the guest's. Space on a focused button
  // is the pause key, never a second click: its default is cancelled on
  // both the press and the release, which is where a button would fire.
  document.addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (state.input && e.target.closest("#console")) return;
    const key = KEYS.find((k) => k.keys.includes(e.key));
    if (!key || (e.target.closest("dialog") && e.key !== "?")) return;
    e.preventDefault();
    if (!e.repeat || key.repeats) key.action();
  });
  document.addEventListener("keyup", (e) => {
    if (e.key === " " && e.target.closest("button, select")) e.preventDefault();
  });
  window.addEventListener("resize", applyLayout);
  document.addEventListener("fullscreenchange", applyLayout);
}

// Frames drawn per second, for the status line.
function countFrames() {
  let last = state.updates;
  setInterval(() => {
    state.ups = state.updates - last;
    last = state.updates;
    showRates();
  }, 1000);
}

// The bridge answers /status naming its socket. The static site has a file
// of that name saying the machine runs here, so that no request of the page
// fails; any other answer (none, a server's own page) means the same.
async function findTransport() {
  try {
    const r = await fetch("status", { cache: "no-store" });
    const s = r.ok ? await r.json() : null;
    if (s && typeof s[BridgeStatus.SOCKET] === "string") return new SocketTransport(s[BridgeStatus.SOCKET]);
  } catch { /* no bridge */ }
  return new WorkerTransport();
}

async function main() {
  showKeys();
  wireControls();
  state.zoom = parseZoom(localStorage.getItem("zoom") || "fit");
  // ?speed=max (or 0.25 ... 4) starts the machine at that pace.
  const asked = new URLSearchParams(location.search).get("speed");
  if (asked && [...$("speed").options].some((o) => o.value === asked)) $("speed").value = asked;
  applyLayout();
  countFrames();
  showState();
  showRates();
  const backend = new Backend(view, await findTransport());
  window.quorvel.backend = backend;
  // The pace the first boot asks; a machine that cannot set one ignores it.
  backend.setSpeed($("speed").value === "max" ? "max" : Number($("speed").value));
  try {
    await backend.start();
  } catch (err) {
    state.run = "fault";
    state.report = `the machine did not start: ${err.message}`;
    showState();
  }
}

main();
