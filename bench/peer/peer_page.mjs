// The peer benchmark's page: one round runs one image on one machine and
// resolves with its work time. v86 runs in this thread as its own page runs
// it, booting the 32-bit image as multiboot without a BIOS; ours runs in a
// dedicated worker, as the site's page runs it (peer_worker.mjs).
import V86 from "./libv86.mjs";

const START = "peer start\n";
const END = /checksum ([0-9a-f]{8})\n$/;
const TIMEOUT_MS = 300_000;

async function image(name) {
  const response = await fetch(name);
  if (!response.ok) throw new Error(`${name}: ${response.status}`);
  return response.arrayBuffer();
}

// The work runs from the end of the start line to the end of the checksum
// line: both times are taken as the UART's output event delivers the byte.
function v86Round(name) {
  return image(name).then((buffer) => new Promise((resolve, reject) => {
    const emulator = new V86({
      wasm_path: "v86.wasm", memory_size: 64 << 20, vga_memory_size: 2 << 20,
      multiboot: { buffer }, autostart: true,
      disable_keyboard: true, disable_mouse: true, disable_speaker: true,
    });
    let text = "", t0 = 0, i0 = 0;
    const timer = setTimeout(() => {
      emulator.destroy();
      reject(new Error(`v86: no checksum after ${TIMEOUT_MS} ms; COM1 said ${JSON.stringify(text)}`));
    }, TIMEOUT_MS);
    emulator.add_listener("serial0-output-byte", (byte) => {
      text += String.fromCharCode(byte);
      if (text === START) {
        t0 = performance.now();
        i0 = emulator.get_instruction_counter();
      }
      const end = END.exec(text);
      if (end && t0) {
        const ms = performance.now() - t0;
        const instructions = (emulator.get_instruction_counter() - i0) >>> 0;
        clearTimeout(timer);
        emulator.destroy();
        resolve({ ms, instructions, checksum: end[1] });
      }
    });
  }));
}

let worker = null;
function oursRound(name) {
  if (!worker) worker = new Worker("peer_worker.mjs", { type: "module" });
  return image(name).then((buffer) => new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => (data.error ? reject(new Error(data.error)) : resolve(data));
    worker.onerror = (e) => reject(new Error(`the worker failed: ${e.message}`));
    worker.postMessage({ image: buffer }, [buffer]);
  }));
}

window.peer = {
  round(kind, name) {
    return kind === "v86" ? v86Round(name) : oursRound(name);
  },
};
window.peerReady = true;
