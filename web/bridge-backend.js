// QEMU on the host, a transport of the page's back end (backend.js): the
// bridge speaks the page's protocol (protocol.js) over one WebSocket, JSON
// text for everything but frames and COM1's bytes, which come binary. The
// socket reconnects by itself; on every connect the bridge says LOADED and
// sends the serial log from its first byte.
import { BINARY_SERIAL, Control, ControlField, Message, Serial, decodeFrame } from "./protocol.js";

const RETRY_MIN_MS = 250;
const RETRY_MAX_MS = 4000;

function wsUrl(path) {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}${path}`;
}

export class SocketTransport {
  // path: the socket's, as the bridge's /status names it.
  constructor(path) {
    this.path = path;
    this.connected = false;
    this.ws = null;
  }

  attach(backend) { this.backend = backend; }

  start() { this.connect(RETRY_MIN_MS); }

  connect(delay) {
    const ws = new WebSocket(wsUrl(this.path));
    ws.binaryType = "arraybuffer";
    ws.onopen = () => {
      delay = RETRY_MIN_MS;
      this.ws = ws;
      this.connected = true;
      this.backend.onConnection();
    };
    ws.onmessage = (event) => {
      const m = this.decode(event.data);
      if (m) this.backend.receive(m);
      else console.error("the bridge sent a message the page does not know");
    };
    ws.onclose = () => {
      this.ws = null;
      this.connected = false;
      this.backend.onConnection();
      setTimeout(() => this.connect(Math.min(delay * 2, RETRY_MAX_MS)), delay);
    };
  }

  decode(data) {
    if (typeof data === "string") return JSON.parse(data);
    if (new Uint8Array(data, 0, 1)[0] === BINARY_SERIAL) return { type: Message.SERIAL, [Serial.BYTES]: new Uint8Array(data, 1) };
    return decodeFrame(data);
  }

  // Only what a message says goes out: the worker's display buffer stays.
  send(message) {
    if (!this.ws) return;
    const { [ControlField.BUFFER]: buffer, ...said } = message;
    this.ws.send(JSON.stringify(said));
  }

  // QEMU boots the image it was started with, again on a restart; the
  // bridge's answer to a control that fails is a NOTICE.
  restart() {
    this.send({ type: Control.RESTART });
    return Promise.resolve({ ok: true, message: "" });
  }
}
