// A headless browser for the browser tests, driven one JSON command per line
// on stdin; one JSON answer per line on stdout. BROWSER=chromium (the
// default) is Debian's Chromium under playwright-core; BROWSER=firefox is
// Debian's Firefox ESR over WebDriver BiDi under puppeteer-core. Both drive
// the installed browser only, never a browser download.
import { createInterface } from "node:readline";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const VIEWPORT = { width: 1600, height: 900 };
const DOWNLOAD_TIMEOUT_MS = 20000;
// What a trace records: V8's samples of every thread's JS and wasm, and the
// renderer's tasks (animation frames, messages, commits).
const TRACE_CATEGORIES = ["disabled-by-default-v8.cpu_profiler", "devtools.timeline",
  "disabled-by-default-devtools.timeline", "v8"];
const profile = mkdtempSync(join(tmpdir(), "quorvel-browser-"));
const logs = [];

function listen(page) {
  page.on("console", (m) => logs.push(`${m.type()}: ${m.text()}`));
  page.on("pageerror", (e) => logs.push(`pageerror: ${e.message}`));
}

// What each library does its own way; everything else is the same page API.
async function chromium() {
  const { chromium } = await import("playwright-core");
  // A fresh profile each run (playwright passes it as --user-data-dir).
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    viewport: VIEWPORT,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--no-proxy-server"],
  });
  return {
    newPage: () => context.newPage(),
    viewport: (page, width, height) => page.setViewportSize({ width, height }),
    async download(page, selector) {
      const [d] = await Promise.all([page.waitForEvent("download"), page.click(selector)]);
      return { name: d.suggestedFilename(), data: readFileSync(await d.path()) };
    },
    setFile: (page, selector, name, data) => page.setInputFiles(selector, {
      name, mimeType: "application/octet-stream", buffer: data }),
    press: (page, key) => page.keyboard.press(key),
    // Chromium's own trace of all the browser's threads for ms, as its
    // trace events.
    async trace(page, ms) {
      const cdp = await context.newCDPSession(page);
      const events = [];
      cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
      const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
      await cdp.send("Tracing.start", { traceConfig: { includedCategories: TRACE_CATEGORIES } });
      await new Promise((resolve) => setTimeout(resolve, ms));
      await cdp.send("Tracing.end");
      await complete;
      await cdp.detach();
      return events;
    },
    close: () => context.close(),
  };
}

async function firefox() {
  const { default: puppeteer } = await import("puppeteer-core");
  const downloads = join(profile, "downloads");
  const browser = await puppeteer.launch({
    browser: "firefox",
    executablePath: process.env.FIREFOX || "/usr/bin/firefox-esr",
    headless: true,
    defaultViewport: VIEWPORT,
    userDataDir: join(profile, "firefox"),
    // Saves go straight into a folder of this run's, without asking.
    extraPrefsFirefox: {
      "browser.download.folderList": 2,
      "browser.download.dir": downloads,
      "browser.download.useDownloadDir": true,
      "browser.download.always_ask_before_handling_new_types": false,
      "browser.download.start_downloads_in_tmp_dir": false,
    },
  });
  let uploads = 0;
  return {
    newPage: () => browser.newPage(),
    viewport: (page, width, height) => page.setViewport({ width, height }),
    async download(page, selector) {
      rmSync(downloads, { recursive: true, force: true });
      await page.click(selector);
      // Firefox writes NAME.part and renames it to NAME when the save is whole.
      const deadline = Date.now() + DOWNLOAD_TIMEOUT_MS;
      for (;;) {
        let names = [];
        try { names = readdirSync(downloads); } catch { /* not made yet */ }
        const done = names.filter((n) => !n.endsWith(".part"));
        if (done.length === 1 && names.length === 1)
          return { name: done[0], data: readFileSync(join(downloads, done[0])) };
        if (Date.now() > deadline) throw new Error(`no download from ${selector}: ${names}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    async setFile(page, selector, name, data) {
      // A file of that name on disk, as the user's file picker would hand over.
      const dir = join(profile, `upload-${uploads++}`);
      mkdirSync(dir);
      writeFileSync(join(dir, name), data);
      const input = await page.$(selector);
      await input.uploadFile(join(dir, name));
    },
    // Puppeteer names one key at a time: "Shift+Tab" is Shift held over Tab.
    async press(page, key) {
      const held = key.length > 1 ? key.split("+") : [key];
      const last = held.pop();
      for (const k of held) await page.keyboard.down(k);
      await page.keyboard.press(last);
      for (const k of held.reverse()) await page.keyboard.up(k);
    },
    close: () => browser.close(),
  };
}

const which = process.env.BROWSER || "chromium";
const LAUNCH = { chromium, firefox };
if (!LAUNCH[which]) throw new Error(`BROWSER=${which}: choose one of ${Object.keys(LAUNCH)}`);
const driver = await LAUNCH[which]();
const pages = [];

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

async function quit() {
  await driver.close();
  rmSync(profile, { recursive: true, force: true });
  process.exit(0);
}

async function run(msg) {
  const page = pages[msg.page ?? 0];
  switch (msg.cmd) {
    case "open": {
      const p = await driver.newPage();
      listen(p);
      await p.goto(msg.url);
      pages.push(p);
      return pages.length - 1;
    }
    case "eval": return page.evaluate(msg.expr);
    case "pixels": return pixels(page);
    case "screenshot": await page.screenshot({ path: msg.path, clip: msg.clip }); return true;
    case "viewport": await driver.viewport(page, msg.width, msg.height); return true;
    case "press": await driver.press(page, msg.key); return true;
    case "click": await page.click(msg.selector); return true;
    case "download": {
      // What a click on the selector saves, as base64, and the name offered.
      const { name, data } = await driver.download(page, msg.selector);
      return { name, data: data.toString("base64") };
    }
    case "setfiles":
      await driver.setFile(page, msg.selector, msg.name, Buffer.from(msg.data, "base64"));
      return true;
    case "trace": {
      if (!driver.trace) throw new Error(`${which} has no trace`);
      writeFileSync(msg.path, JSON.stringify({ traceEvents: await driver.trace(page, msg.ms) }));
      return true;
    }
    case "logs": return logs.splice(0);
    case "browser": return which;
    case "quit": return quit();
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
await quit();
