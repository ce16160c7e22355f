// Headless Chromium for the browser tests, driven one JSON command per line
// on stdin; one JSON answer per line on stdout. Debian's Chromium only:
// playwright-core is the driver, never a browser download.
import { createInterface } from "node:readline";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const profile = mkdtempSync(join(tmpdir(), "quorvel-chromium-"));
// A fresh profile each run (playwright passes it as --user-data-dir).
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  viewport: { width: 1600, height: 900 },
  args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--no-proxy-server"],
});
const pages = [];
const logs = [];

// The canvas as base64 of its RGBA bytes, read back with getImageData.
async function pixels(page) {
  return page.evaluate(() => {
    const c = window.quorvel.canvas;
    const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let text = "";
    const CHUNK = 0x8000;
    for (let i = 0; i < data.length; i += CHUNK)
      text += String.fromCharCode.apply(null, data.subarray(i, i + CHUNK));
    return btoa(text);
  });
}

async function run(msg) {
  const page = pages[msg.page ?? 0];
  switch (msg.cmd) {
    case "open": {
      const p = await browser.newPage();
      p.on("console", (m) => logs.push(`${m.type()}: ${m.text()}`));
      p.on("pageerror", (e) => logs.push(`pageerror: ${e.message}`));
      await p.goto(msg.url);
      pages.push(p);
      return pages.length - 1;
    }
    case "eval": return page.evaluate(msg.expr);
    case "pixels": return pixels(page);
    case "screenshot": await page.screenshot({ path: msg.path, clip: msg.clip }); return true;
    case "viewport": await page.setViewportSize({ width: msg.width, height: msg.height }); return true;
    case "press": await page.keyboard.press(msg.key); return true;
    case "click": await page.click(msg.selector); return true;
    case "download": {
      // What a click on the selector saves, as base64, and the name offered.
      const [d] = await Promise.all([page.waitForEvent("download"), page.click(msg.selector)]);
      return { name: d.suggestedFilename(), data: readFileSync(await d.path()).toString("base64") };
    }
    case "setfiles":
      await page.setInputFiles(msg.selector, {
        name: msg.name, mimeType: "application/octet-stream", buffer: Buffer.from(msg.data, "base64"),
      });
      return true;
    case "logs": return logs.splice(0);
    case "quit": await browser.close(); rmSync(profile, { recursive: true, force: true });
      process.exit(0);
  }
  throw new Error(`unknown command ${msg.cmd}`);
}

const input = createInterface({ input: process.stdin });
process.stdout.write(JSON.stringify({ ready: true }) + "\n");
for await (const line of input) {
  let answer;
  try {
    answer = { ok: true, value: await run(JSON.parse(line)) };
  } catch (err) {
    answer = { ok: false, error: String(err && err.stack || err) };
  }
  process.stdout.write(JSON.stringify(answer) + "\n");
}
await browser.close();
rmSync(profile, { recursive: true, force: true });
