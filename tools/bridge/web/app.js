"use strict";
// The VM's screen and serial console, live from the bridge. Screen updates
// arrive as changed rectangles (see tools/bridge/update.h for the format);
// every update drawn is acknowledged, which is what lets the bridge send
// the next one. Both sockets reconnect by themselves.
const WIDTH = 640;
const HEIGHT = 400;
const HEADER_BYTES = 12;
const RECT_HEADER_BYTES = 8;
const DEFLATED = 1;
const RETRY_MIN_MS = 250;
const RETRY_MAX_MS = 4000;

const canvas = document.getElementById("screen");
const ctx = canvas.getContext("2d");
const terminal = new Terminal(document.getElementById("console"));
const ui = {
  conn: document.getElementById("conn"),
  ups: document.getElementById("ups"),
  qemu: document.getElementById("qemu"),
};

// What the page knows; also read by the browser test.
const state = {
  connected: false, qemu: "unknown", seq: 0, updates: 0, ups: 0,
  serialConnected: false, serialBytes: 0, deflate: wantDeflate(), applyMs: 0,
};
// Every serial byte as received, for the browser test to compare.
const serialChunks = [];
window.quorvel = { state, terminal, canvas, serialChunks };

ctx.fillStyle = "#000";
ctx.fillRect(0, 0, WIDTH, HEIGHT);

// Compressed updates pay over a real network, not over loopback, where
// deflating costs the bridge more than sending; ?deflate=1 or 0 decides.
function wantDeflate() {
  const asked = new URLSearchParams(location.search).get("deflate");
  if (asked !== null) return asked === "1";
  return !["127.0.0.1", "localhost", "[::1]"].includes(location.hostname);
}

function wsUrl(path) {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}${path}`;
}

function showStatus() {
  const conn = state.connected ? "connected" : "disconnected — retrying";
  ui.conn.textContent = conn;
  ui.conn.className = state.connected ? "ok" : "bad";
  ui.ups.textContent = `${state.ups} updates/s`;
  const qemu = state.connected || state.qemu === "exited" ? state.qemu : "unknown";
  ui.qemu.textContent = `QEMU ${qemu}`;
  ui.qemu.className = { running: "ok", paused: "warn", exited: "bad" }[qemu] || "";
}

async function inflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

async function applyUpdate(buffer) {
  const head = new DataView(buffer, 0, HEADER_BYTES);
  const flags = head.getUint8(1);
  const count = head.getUint16(2, true);
  const seq = head.getUint32(4, true);
  let body = new Uint8Array(buffer, HEADER_BYTES);
  if (flags & DEFLATED) body = await inflate(body);
  const view = new DataView(body.buffer, body.byteOffset, body.byteLength);
  let at = 0;
  for (let i = 0; i < count; i++) {
    const x = view.getUint16(at, true), y = view.getUint16(at + 2, true);
    const w = view.getUint16(at + 4, true), h = view.getUint16(at + 6, true);
    at += RECT_HEADER_BYTES;
    const pixels = new Uint8ClampedArray(body.buffer, body.byteOffset + at, w * h * 4);
    ctx.putImageData(new ImageData(pixels, w, h), x, y);
    at += w * h * 4;
  }
  return seq;
}

function connectScreen(delay = RETRY_MIN_MS) {
  const ws = new WebSocket(wsUrl(`/ws/screen?deflate=${state.deflate ? 1 : 0}`));
  ws.binaryType = "arraybuffer";
  let chain = Promise.resolve();
  ws.onopen = () => { delay = RETRY_MIN_MS; state.connected = true; showStatus(); };
  ws.onmessage = (event) => {
    if (typeof event.data === "string") {
      state.qemu = JSON.parse(event.data).qemu;
      showStatus();
      return;
    }
    const received = performance.now();
    chain = chain.then(() => applyUpdate(event.data)).then((seq) => {
      // Time from arrival to drawn, smoothed: where a slow page spends.
      state.applyMs = 0.9 * state.applyMs + 0.1 * (performance.now() - received);
      state.seq = seq;
      state.updates++;
      if (ws.readyState === WebSocket.OPEN) ws.send(`ack ${seq}`);
    }).catch((err) => console.error("screen update:", err));
  };
  ws.onclose = () => {
    state.connected = false;
    showStatus();
    setTimeout(() => connectScreen(Math.min(delay * 2, RETRY_MAX_MS)), delay);
  };
}

function connectSerial(delay = RETRY_MIN_MS) {
  const ws = new WebSocket(wsUrl("/ws/serial"));
  ws.binaryType = "arraybuffer";
  ws.onopen = () => {
    delay = RETRY_MIN_MS;
    state.serialConnected = true;
    // The bridge sends the whole log from its first byte on every connect.
    terminal.reset();
    serialChunks.length = 0;
  };
  ws.onmessage = (event) => {
    if (typeof event.data === "string") {
      if (event.data === "reset") { terminal.reset(); serialChunks.length = 0; }
      return;
    }
    serialChunks.push(new Uint8Array(event.data));
    terminal.write(new Uint8Array(event.data));
    state.serialBytes = terminal.byteCount;
  };
  ws.onclose = () => {
    state.serialConnected = false;
    setTimeout(() => connectSerial(Math.min(delay * 2, RETRY_MAX_MS)), delay);
  };
}

function countUpdates() {
  let last = state.updates;
  setInterval(() => {
    state.ups = state.updates - last;
    last = state.updates;
    showStatus();
  }, 1000);
}

function setZoom(zoom) {
  const panel = document.getElementById("screen-panel");
  panel.classList.toggle("fit", zoom === "fit");
  if (zoom === "fit") {
    const scale = Math.max(1, Math.min(panel.clientWidth / WIDTH, panel.clientHeight / HEIGHT));
    canvas.style.width = `${Math.floor(WIDTH * scale)}px`;
    canvas.style.height = `${Math.floor(HEIGHT * scale)}px`;
  } else {
    canvas.style.width = `${WIDTH * zoom}px`;
    canvas.style.height = `${HEIGHT * zoom}px`;
  }
  for (const b of document.querySelectorAll("[data-zoom]"))
    b.setAttribute("aria-pressed", String(b.dataset.zoom === String(zoom)));
  localStorage.setItem("zoom", String(zoom));
}

function savePng() {
  canvas.toBlob((blob) => {
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = `quorvel-${new Date().toISOString().replace(/[:.]/g, "-")}.png`;
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }, "image/png");
}

for (const b of document.querySelectorAll("[data-zoom]"))
  b.addEventListener("click", () => setZoom(b.dataset.zoom === "fit" ? "fit" : Number(b.dataset.zoom)));
document.getElementById("save").addEventListener("click", savePng);
const savedZoom = localStorage.getItem("zoom") || "1";
setZoom(savedZoom === "fit" ? "fit" : Number(savedZoom));
window.addEventListener("resize", () => { if (localStorage.getItem("zoom") === "fit") setZoom("fit"); });

showStatus();
countUpdates();
connectScreen();
connectSerial();
