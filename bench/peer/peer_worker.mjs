// Ours in the peer benchmark: a fresh machine of the site's vm.wasm per
// round, run flat out in slices as the page's worker runs it unpaced, timed
// from its first instruction to its halt.
import { Stop, Vm } from "./vm.js";

const SLICE = 10_000_000;
const module = WebAssembly.compileStreaming(fetch("vm.wasm"));

onmessage = async ({ data }) => {
  try {
    const vm = await Vm.create(await module);
    const loaded = vm.load(data.image);
    if (!loaded.ok) throw new Error(loaded.message);
    let text = "", stop;
    const t0 = performance.now();
    do {
      stop = vm.run(SLICE);
      const bytes = vm.takeSerial();
      if (bytes) text += new TextDecoder().decode(bytes);
    } while (stop === Stop.BUDGET);
    const ms = performance.now() - t0;
    if (stop !== Stop.HALTED) throw new Error(`stopped: ${vm.stopText()}`);
    const end = /checksum ([0-9a-f]{8})\n$/.exec(text);
    if (!end) throw new Error(`no checksum; COM1 said ${JSON.stringify(text)}`);
    postMessage({ ms, instructions: vm.instructions(), checksum: end[1], blocks: vm.jitBlocks() });
  } catch (err) {
    postMessage({ error: String(err.message || err) });
  }
};
