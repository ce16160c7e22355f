// The page's side of the protocol (protocol.js), one for every machine: a
// transport carries the messages (worker-backend.js to vm.js in a Web
// Worker, bridge-backend.js to QEMU over the bridge's socket), and what
// the machine can do comes in its LOADED message, never from its kind.
import { unpackRects } from "./picture.js";
import { Control, ControlField, Frame, Loaded, Message, Notice, Serial, Status } from "./protocol.js";
import { opaque } from "./vm.js";

export class Backend {
  // view: { ctx, console, onLoaded, onImage, onStatus, onSerial,
  //   onFrameDrawn, onConnection, onNotice }
  // transport: { attach(backend), start(), send(message, transfer),
  //   connected, and for a machine that boots images: boot(bytes, name),
  //   restart(), bootKernel(), kernelName, maxImageBytes, tooLarge }
  constructor(view, transport) {
    this.view = view;
    this.transport = transport;
    this.machine = null;
    this.label = "";
    // The machine's display, from LOADED: guest-physical base, pixels.
    this.base = 0;
    this.width = 0;
    this.height = 0;
    this.canBoot = false;
    this.canSetSpeed = false;
    this.canStepFrames = false;
    this.canInput = false;
    this.speed = 1;
    this.asDrawn = false;
    this.awaitingFrame = false;
    this.spare = null; // the display buffer back from the worker, for the next frame
    this.frameSeq = 0;
    this.running = false; // the machine runs, so its display changes
    this.stale = false; // the display may differ from the frame drawn last
    this.refreshing = false; // a refresh loop is under way
    transport.attach(this);
  }

  get connected() { return this.transport.connected; }
  get kernelName() { return this.transport.kernelName; }
  get maxImageBytes() { return this.transport.maxImageBytes; }
  get tooLarge() { return this.transport.tooLarge; }

  start() { return this.transport.start(); }

  // The transport's socket opened or closed: a frame asked of a machine
  // that went away is never answered.
  onConnection() {
    if (!this.connected) this.awaitingFrame = false;
    else this.wake();
    this.view.onConnection();
  }

  receive(m) {
    switch (m.type) {
      case Message.LOADED:
        this.machine = m[Loaded.MACHINE];
        this.label = m[Loaded.LABEL];
        this.base = m[Loaded.BASE];
        this.width = m[Loaded.WIDTH];
        this.height = m[Loaded.HEIGHT];
        this.canBoot = m[Loaded.CAN_BOOT];
        this.canSetSpeed = m[Loaded.CAN_SET_SPEED];
        this.canStepFrames = m[Loaded.CAN_STEP_FRAMES];
        this.canInput = m[Loaded.CAN_INPUT];
        this.awaitingFrame = false;
        this.running = true;
        this.wake();
        this.view.console.reset();
        this.view.onLoaded(this);
        this.view.onImage(m[Loaded.IMAGE]);
        break;
      case Message.RESET: this.view.console.reset(); break;
      case Message.NOTICE: this.view.onNotice(m[Notice.MESSAGE]); break;
      case Message.SERIAL: this.view.onSerial(m[Serial.BYTES]); break;
      case Message.STATUS:
        // A machine whose state is not known yet (QEMU before its monitor
        // answers) may be drawing.
        this.running = m[Status.STATE] === "running" || m[Status.STATE] === "unknown";
        this.wake();
        this.view.onStatus(m);
        break;
      case Message.FRAME:
        this.awaitingFrame = false;
        if (m[Frame.SAME]) this.stale = false;
        else {
          // Only what changed since the picture before.
          let bytes = 0;
          for (const [x, y, w, h, pixels] of unpackRects(m[Frame.BUFFER], m[Frame.RECTS])) {
            this.view.ctx.putImageData(new ImageData(opaque(pixels), w, h), x, y);
            bytes += pixels.length;
          }
          this.view.onFrameDrawn(++this.frameSeq, m[Frame.INSTRUCTIONS], new Uint8ClampedArray(m[Frame.BUFFER], 0, bytes),
            { frame: m[Frame.FRAME], whole: m[Frame.WHOLE] });
        }
        this.spare = m[Frame.BUFFER] ?? null;
        break;
    }
  }

  // A frame request per display refresh while the display may change: while
  // the machine runs, and after it stops until a frame shows nothing new.
  // A paused or stopped machine costs the page no refresh at all, and a
  // hidden tab none either (the browser runs no animation frames there).
  wake() {
    this.stale = true;
    if (this.refreshing) return;
    this.refreshing = true;
    requestAnimationFrame(() => this.refresh());
  }

  refresh() {
    if (!this.running && !this.stale) {
      this.refreshing = false;
      return;
    }
    this.requestFrame();
    requestAnimationFrame(() => this.refresh());
  }

  // One display copy in flight at most, in the one buffer that goes back
  // and forth.
  requestFrame() {
    if (!this.connected || this.awaitingFrame) return;
    this.awaitingFrame = true;
    const buffer = this.spare;
    this.spare = null;
    this.transport.send({ type: Control.FRAME, [ControlField.BUFFER]: buffer }, buffer ? [buffer] : []);
  }

  pause() { this.transport.send({ type: Control.PAUSE }); }
  resume() { this.transport.send({ type: Control.RESUME }); }
  // Typed bytes for COM1 (a Uint8Array, handed over).
  sendInput(bytes) { this.transport.send({ type: Control.INPUT, [ControlField.BYTES]: bytes }, [bytes.buffer]); }
  // On to the next frame entry, paused.
  stepFrame() { this.transport.send({ type: Control.STEP }); }
  // Whole frames (false), or the display as the guest writes it.
  setAsDrawn(asDrawn) {
    this.asDrawn = asDrawn;
    this.transport.send({ type: Control.DRAWING, [ControlField.AS_DRAWN]: asDrawn });
    this.wake();
  }
  setSpeed(speed) {
    this.speed = speed;
    this.transport.send({ type: Control.SPEED, [ControlField.SPEED]: speed });
  }
  // Each resolves { ok, message }.
  boot(image, name) { return this.transport.boot(image, name); }
  restart() { return this.transport.restart(); }
  bootKernel() { return this.transport.bootKernel(); }
}
