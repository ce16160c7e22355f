"use strict";
// A small terminal for the serial console: UTF-8 in, lines out. CR returns
// to column 0, LF moves down a line (keeping the column, as a terminal
// does, so CR LF starts a fresh line), BS steps back, TAB goes to the next
// multiple of 8, and escape sequences (ESC [ ... final) are swallowed.
class Terminal {
  static TAB = 8;
  static MAX_LINES = 10000;

  constructor(element) {
    this.element = element;
    this.reset();
  }

  reset() {
    this.decoder = new TextDecoder("utf-8");
    this.lines = [[]];
    this.row = 0;
    this.col = 0;
    this.escape = 0; // 0: none, 1: after ESC, 2: inside CSI
    this.dirty = new Set([0]);
    this.byteCount = 0;
    this.element.replaceChildren();
    this.scheduled = false;
    this.schedule();
  }

  write(bytes) {
    this.byteCount += bytes.length;
    for (const ch of this.decoder.decode(bytes, { stream: true })) this.put(ch);
    this.schedule();
  }

  put(ch) {
    const code = ch.codePointAt(0);
    if (this.escape === 1) { this.escape = ch === "[" ? 2 : 0; return; }
    if (this.escape === 2) { if (code >= 0x40 && code <= 0x7e) this.escape = 0; return; }
    if (ch === "\x1b") this.escape = 1;
    else if (ch === "\r") this.col = 0;
    else if (ch === "\n") this.newline();
    else if (ch === "\b") this.col = Math.max(0, this.col - 1);
    else if (ch === "\t") this.col = (Math.floor(this.col / Terminal.TAB) + 1) * Terminal.TAB;
    else if (code >= 0x20 && code !== 0x7f) this.print(ch);
  }

  newline() {
    this.row++;
    if (this.row === this.lines.length) this.lines.push([]);
    this.dirty.add(this.row);
  }

  print(ch) {
    const line = this.lines[this.row];
    while (line.length < this.col) line.push(" ");
    line[this.col++] = ch;
    this.dirty.add(this.row);
  }

  // The screen's text, lines joined by "\n", without trailing spaces
  // added by cursor moves.
  text() {
    return this.lines.map((l) => l.join("")).join("\n");
  }

  schedule() {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => this.render());
  }

  render() {
    this.scheduled = false;
    const el = this.element;
    const atBottom = el.scrollTop + el.clientHeight >= el.scrollHeight - 4;
    this.trim();
    while (el.childElementCount < this.lines.length) el.appendChild(document.createElement("div"));
    for (const row of this.dirty) if (row < this.lines.length) el.children[row].textContent = this.lines[row].join("");
    this.dirty.clear();
    if (atBottom) el.scrollTop = el.scrollHeight;
  }

  trim() {
    const extra = this.lines.length - Terminal.MAX_LINES;
    if (extra <= 0) return;
    this.lines.splice(0, extra);
    this.row -= extra;
    for (let i = 0; i < extra && this.element.firstChild; i++) this.element.firstChild.remove();
    const moved = new Set();
    for (const row of this.dirty) if (row >= extra) moved.add(row - extra);
    this.dirty = moved;
  }
}
