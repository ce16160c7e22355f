// The QEMU back end: guest memory and COM1 over the bridge's WebSockets.
// Screen updates arrive as changed rectangles (tools/bridge/update.h has the
// format); every update drawn is acknowledged, which is what lets the bridge
// send the next one. Both sockets reconnect by themselves. Pause, resume and
// restart go to the bridge's control endpoints.
const HEADER_BYTES = 12;
const RECT_HEADER_BYTES = 8;
const DEFLATED = 1;
const RETRY_MIN_MS = 250;
const RETRY_MAX_MS = 4000;
const STATUS_POLL_MS = 1000;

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

async function inflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export class BridgeBackend {
  // view: { ctx, console, onStatus(fields), onFrameDrawn(seq) }
  constructor(view, firstStatus) {
    this.view = view;
    this.machine = "qemu";
    this.label = "QEMU on the host, over the bridge";
    this.canBoot = false;
    this.canSetSpeed = false;
    this.deflate = wantDeflate();
    this.connected = false;
    this.serialConnected = false;
    this.applyStatus(firstStatus);
  }

  start() {
    this.connectScreen();
    this.connectSerial();
    setInterval(() => this.pollStatus(), STATUS_POLL_MS);
  }

  // /status as the bridge reports it; older bridges name the state "qemu".
  applyStatus(s) {
    if (!s) return;
    const state = s.state || s.qemu || "unknown";
    this.view.onStatus({
      state,
      speed: s.speed ?? null,
      askedIps: s.asked_ips ?? null,
      achievedIps: s.achieved_ips ?? null,
      askedFps: s.asked_fps ?? null,
      fps: s.fps ?? null,
      report: state === "exited" ? "QEMU exited" : null,
    });
  }

  async pollStatus() {
    try {
      const r = await fetch("/status", { cache: "no-store" });
      if (r.ok) this.applyStatus(await r.json());
    } catch { /* the screen socket reports the bridge gone */ }
  }

  async control(what) {
    const r = await fetch(`/control/${what}`, { method: "POST" });
    if (!r.ok) throw new Error(`${what}: the bridge answered ${r.status}`);
    await this.pollStatus();
  }

  pause() { return this.control("pause"); }
  resume() { return this.control("resume"); }
  restart() { return this.control("restart"); }

  async applyUpdate(buffer) {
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
      this.view.ctx.putImageData(new ImageData(pixels, w, h), x, y);
      at += w * h * 4;
    }
    return seq;
  }

  connectScreen(delay = RETRY_MIN_MS) {
    const ws = new WebSocket(wsUrl(`/ws/screen?deflate=${this.deflate ? 1 : 0}`));
    ws.binaryType = "arraybuffer";
    let chain = Promise.resolve();
    ws.onopen = () => {
      delay = RETRY_MIN_MS;
      this.connected = true;
      this.view.onConnection();
    };
    ws.onmessage = (event) => {
      if (typeof event.data === "string") {
        this.applyStatus(JSON.parse(event.data));
        return;
      }
      chain = chain.then(() => this.applyUpdate(event.data)).then((seq) => {
        this.view.onFrameDrawn(seq);
        if (ws.readyState === WebSocket.OPEN) ws.send(`ack ${seq}`);
      }).catch((err) => console.error("screen update:", err));
    };
    ws.onclose = () => {
      this.connected = false;
      this.view.onConnection();
      setTimeout(() => this.connectScreen(Math.min(delay * 2, RETRY_MAX_MS)), delay);
    };
  }

  connectSerial(delay = RETRY_MIN_MS) {
    const ws = new WebSocket(wsUrl("/ws/serial"));
    ws.binaryType = "arraybuffer";
    ws.onopen = () => {
      delay = RETRY_MIN_MS;
      this.serialConnected = true;
      // The bridge sends the whole log from its first byte on every connect.
      this.view.console.reset();
      this.view.onConnection();
    };
    ws.onmessage = (event) => {
      if (typeof event.data === "string") {
        if (event.data === "reset") this.view.console.reset();
        return;
      }
      this.view.onSerial(new Uint8Array(event.data));
    };
    ws.onclose = () => {
      this.serialConnected = false;
      this.view.onConnection();
      setTimeout(() => this.connectSerial(Math.min(delay * 2, RETRY_MAX_MS)), delay);
    };
  }
}
