"""A headless Debian browser for the browser tests and the bridge's
measurements, through browser_driver.mjs: Chromium under playwright-core,
Firefox ESR over WebDriver BiDi under puppeteer-core (both installed by
`npm ci` at the repo root)."""

import base64
import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import time

from qemu.pngio import decode_png

HERE = os.path.dirname(os.path.abspath(__file__))
# name -> (Debian's executable, its package, the npm package that drives it).
BROWSERS = {
    "chromium": ("/usr/bin/chromium", "chromium", "playwright-core"),
    "firefox": ("/usr/bin/firefox-esr", "firefox-esr", "puppeteer-core"),
}


class BrowserError(Exception):
    pass


@contextlib.contextmanager
def served_site(build):
    """The static site of `make web` served from loopback, yielding its URL;
    a skip when the build could not make it."""
    import pytest
    from web.serve import served
    path = os.path.join(build, "web")
    for name in ("index.html", "vm.wasm", "kernel.elf", "xterm.mjs"):
        if not os.path.isfile(os.path.join(path, name)):
            # The build makes the site whenever the wasm32 toolchain is there.
            pytest.skip("the site lacks %s: no wasm32 toolchain (tools/setup.sh installs it)"
                        % name)
    with served(path) as url:
        yield url


def missing_tools(source_dir, name="chromium"):
    """What the browser test cannot run without, as a list of reasons."""
    executable, package, driver = BROWSERS[name]
    missing = []
    if not os.path.isfile(executable):
        missing.append("Debian's %s (make setup)" % package)
    if not shutil.which("node"):
        missing.append("node (make setup)")
    if not os.path.isdir(os.path.join(source_dir, "node_modules", driver)):
        missing.append("%s (npm ci at the repo root; make setup runs it)" % driver)
    return missing


class Browser:
    def __init__(self, source_dir, name="chromium", prefix=()):
        """prefix: a command the driver, and so the browser, runs under
        (taskset, for the benchmark's runs on one core)."""
        self.name = name
        # The driver finds its npm packages in the repo root's node_modules.
        env = dict(os.environ, BROWSER=name, CHROMIUM=BROWSERS["chromium"][0],
                   FIREFOX=BROWSERS["firefox"][0])
        self.proc = subprocess.Popen([*prefix, "node", os.path.join(HERE, "browser_driver.mjs")],
                                     cwd=source_dir, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        if not first or not json.loads(first).get("ready"):
            raise BrowserError("the browser driver did not start: %r" % first)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def call(self, **message):
        self.proc.stdin.write(json.dumps(message) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise BrowserError("the browser driver died")
        answer = json.loads(line)
        if not answer["ok"]:
            raise BrowserError(answer["error"])
        return answer["value"]

    def open(self, url):
        return self.call(cmd="open", url=url)

    def eval(self, expr, page=0):
        return self.call(cmd="eval", expr=expr, page=page)

    def pixels(self, page=0):
        return base64.b64decode(self.call(cmd="pixels", page=page))

    def trace(self, path, seconds, page=0):
        """Chromium's trace of every thread of the browser for `seconds`,
        written to path as JSON ({"traceEvents": [...]})."""
        self.call(cmd="trace", path=path, ms=round(seconds * 1000), page=page)

    def screenshot(self, clip, page=0):
        """(width, height, RGBA bytes) of what the page shows in clip, a
        {x, y, width, height} of CSS pixels: its canvases as composited."""
        fd, path = tempfile.mkstemp(suffix=".png")
        os.close(fd)
        try:
            self.call(cmd="screenshot", path=path, clip=clip, page=page)
            with open(path, "rb") as f:
                return decode_png(f.read())
        finally:
            os.unlink(path)

    def viewport(self, width, height, page=0):
        return self.call(cmd="viewport", width=width, height=height, page=page)

    def press(self, key, page=0):
        return self.call(cmd="press", key=key, page=page)

    def click(self, selector, page=0):
        return self.call(cmd="click", selector=selector, page=page)

    def download(self, selector, page=0):
        """(suggested name, bytes) of what a click on selector downloads."""
        got = self.call(cmd="download", selector=selector, page=page)
        return got["name"], base64.b64decode(got["data"])

    def set_file(self, selector, name, data, page=0):
        """Puts one file (bytes) into a file input, as a user picking it would."""
        return self.call(cmd="setfiles", selector=selector, name=name,
                         data=base64.b64encode(data).decode(), page=page)

    def wait(self, expr, timeout, what, page=0):
        """The value of expr once it is truthy."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.eval(expr, page)
            if value:
                return value
            if time.monotonic() > deadline:
                raise BrowserError("%s: not within %.0f s (page state %s; log %s)"
                                   % (what, timeout, self.eval("JSON.stringify(quorvel.state)", page),
                                      self.call(cmd="logs")))
            time.sleep(0.05)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.call(cmd="quit")
            except (BrowserError, BrokenPipeError, ValueError):
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
