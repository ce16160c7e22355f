// The page and vm.wasm agree on the largest image file, so the page can
// refuse a larger one by its size alone with the loader's own words; and
// vm.wasm boots an ELF32 image as the runner does.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { Vm } from "../../web/vm.js";
import { MAX_IMAGE_BYTES, TOO_LARGE } from "../../web/worker-backend.js";

const BUILD = process.env.QUORVEL_BUILD ?? "build";
const SITE = join(BUILD, "web");
if (!existsSync(join(SITE, "vm.wasm"))) {
  const ci = process.env.CI === "true";
  console.log(`${ci ? "FAIL: skipped under CI=true" : "SKIP"}: no ${SITE}/vm.wasm (tools/setup.sh installs the wasm32 toolchain)`);
  process.exit(ci ? 1 : 77);
}
const module = await WebAssembly.compile(readFileSync(join(SITE, "vm.wasm")));

test("the page's bound and words are the loader's", async () => {
  const vm = await Vm.create(module);
  assert.equal(Number(vm.x.qvm_max_image_bytes()), MAX_IMAGE_BYTES);
  // The loader refuses by the size it is told, before it reads a byte.
  assert.equal(vm.x.qvm_load(0, MAX_IMAGE_BYTES + 1), 1);
  assert.equal(vm.text(vm.x.qvm_message()), TOO_LARGE);
});

test("an ELF32 image boots in vm.wasm", async () => {
  const vm = await Vm.create(module);
  const image = readFileSync(join(BUILD, "tests", "vm", "images", "hello32.elf"));
  assert.deepEqual(vm.load(image), { ok: true, message: "" });
  vm.run(1e6);
  assert.equal(new TextDecoder().decode(vm.takeSerial()), "hello from a 32-bit PVH image\r\n");
  assert.match(vm.stopText(), /^halted/);
});
