// The symbols the page reads from an image to find its frame entry: the
// real kernel (ELF64), a 32-bit test image, and files cut short or broken,
// which give no symbols rather than an error.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { elfSymbols, functionAddress } from "../../web/elf.js";

const BUILD = process.env.QUORVEL_BUILD ?? "build";
const KERNEL = join(BUILD, "kernel.elf"), HELLO32 = join(BUILD, "tests", "vm", "images", "hello32.elf");
const PACE = JSON.parse(readFileSync(new URL("../../web/pace.json", import.meta.url)));

function skip(why) {
  const ci = process.env.CI === "true";
  console.log(`${ci ? "FAIL: skipped under CI=true" : "SKIP"}: ${why}`);
  process.exit(ci ? 1 : 77);
}
for (const file of [KERNEL, HELLO32]) if (!existsSync(file)) skip(`no ${file} (the build makes it)`);

test("the frame entry of the kernel, and symbols of a 32-bit image", () => {
  const kernel = readFileSync(KERNEL);
  const entry = functionAddress(kernel, PACE.frame_entry);
  assert.equal(typeof entry, "bigint");
  assert.ok(entry >= 0x100000n && entry < 0x200000n, `entry 0x${entry.toString(16)}`);
  // A data symbol is no function to stop at; the boot screen's draw_frame()
  // is not the frame loop's.
  assert.equal(functionAddress(kernel, "_Z10draw_framev"), null);
  const hello = elfSymbols(readFileSync(HELLO32));
  assert.equal(hello.get("pvh_start")?.value, 0x100000);
  assert.equal(functionAddress(readFileSync(HELLO32), "hello"), null, "an object, not a function");
});

test("a file cut short or with broken tables gives no symbols", () => {
  const kernel = readFileSync(KERNEL);
  const view = (b) => new DataView(b.buffer, b.byteOffset, b.byteLength);
  const broken = [
    ["empty", Buffer.alloc(0)],
    ["not ELF", Buffer.from("not an image at all\n")],
    ["the header only", kernel.subarray(0, 64)],
    ["cut before its sections", kernel.subarray(0, kernel.length - 4096)],
    ["section headers past the end", (() => { const b = Buffer.from(kernel); view(b).setBigUint64(0x28, 1n << 40n, true); return b; })()],
  ];
  for (const [name, file] of broken) {
    assert.doesNotThrow(() => elfSymbols(file), name);
    assert.equal(functionAddress(file, PACE.frame_entry), null, name);
  }
});
