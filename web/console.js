// The serial console: COM1's bytes into xterm.js, which interprets CR, LF,
// BS, TAB and escape sequences as a terminal does. Every byte is also kept as
// received, for copy, download and the browser test. Once the guest reads
// COM1, what is typed here goes back to it as a terminal sends it: UTF-8,
// Enter as CR, escape sequences for the other keys.
import { Terminal } from "./xterm.mjs";
import { FitAddon } from "./addon-fit.mjs";
import { WebglAddon } from "./addon-webgl.mjs";

const SCROLLBACK_LINES = 10000;

export class SerialConsole {
  constructor(element) {
    this.term = new Terminal({
      disableStdin: true,
      cursorBlink: false,
      scrollback: SCROLLBACK_LINES,
      fontFamily: '"Noto Sans Mono", "DejaVu Sans Mono", monospace',
      fontSize: 13,
      theme: { background: "#0b0910", foreground: "#d8d8d8" },
    });
    this.fit = new FitAddon();
    this.term.loadAddon(this.fit);
    this.term.open(element);
    // Until the guest reads COM1 every key is the page's (its shortcuts,
    // Tab to move on), none is the terminal's; then every key but Tab is
    // the guest's (Ctrl+I types a tab), so the console never traps focus.
    this.send = null;
    this.term.attachCustomKeyEventHandler((e) => this.send !== null && e.key !== "Tab");
    const encoder = new TextEncoder();
    this.term.onData((text) => this.send?.(encoder.encode(text)));
    // Mouse reports in the legacy encoding: one byte per character.
    this.term.onBinary((text) => this.send?.(Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff)));
    this.renderer = this.useWebgl() ? "webgl" : "dom";
    this.chunks = [];
    this.byteCount = 0;
    this.written = 0; // bytes xterm.js has parsed
    this.decoder = new TextDecoder("utf-8");
    new ResizeObserver(() => this.resize()).observe(element);
    this.resize();
  }

  // Box-drawing characters joined from cell to cell, as the boot log's logo
  // needs: xterm.js draws them as its own glyphs only in the WebGL
  // renderer; its DOM renderer uses the font's, which leave gaps between
  // rows. Where WebGL is missing, or its context is lost, the DOM one stays.
  useWebgl() {
    try {
      const webgl = new WebglAddon();
      webgl.onContextLoss(() => {
        webgl.dispose();
        this.renderer = "dom";
      });
      this.term.loadAddon(webgl);
      return true;
    } catch {
      return false;
    }
  }

  // send(bytes) takes what is typed from now on; null: nothing is.
  setInput(send) {
    this.send = send;
    this.term.options.disableStdin = send === null;
  }

  resize() {
    // Hidden or collapsed panes have no size to fit to.
    try { this.fit.fit(); } catch { /* keep the current size */ }
  }

  reset() {
    this.term.reset();
    this.decoder = new TextDecoder("utf-8");
    this.chunks.length = 0;
    this.byteCount = 0;
    this.written = 0;
  }

  // UTF-8 is decoded here, by a streaming decoder that holds a character
  // split between two writes until its last byte comes: given the bytes
  // one at a time, xterm.js itself lost such characters.
  write(bytes) {
    this.chunks.push(bytes);
    this.byteCount += bytes.length;
    this.term.write(this.decoder.decode(bytes, { stream: true }), () => { this.written += bytes.length; });
  }

  bytes() {
    const all = new Uint8Array(this.byteCount);
    let at = 0;
    for (const c of this.chunks) { all.set(c, at); at += c.length; }
    return all;
  }

  // The log as text, as the machine wrote it (UTF-8, CR LF line ends kept).
  logText() {
    return new TextDecoder("utf-8").decode(this.bytes());
  }

  // What the terminal shows, scrollback included: rows up to the cursor,
  // soft-wrapped rows joined, each row without the blanks that pad it.
  text() {
    const buffer = this.term.buffer.active;
    const last = buffer.baseY + buffer.cursorY;
    const rows = [];
    for (let y = 0; y <= last; y++) {
      const line = buffer.getLine(y);
      const text = line ? line.translateToString(true) : "";
      if (line && line.isWrapped && rows.length) rows[rows.length - 1] += text;
      else rows.push(text);
    }
    return rows.join("\n");
  }
}
