"""The machine of the page (vm.wasm), measured: guest instructions per second
unpaced over the real image's frame loop in node and in Chromium, the frames
per second that gives (from the kernel's own frames read-out, decoded by
tools/qemu/readout.py), the sizes of vm.wasm and of the whole site, the time
from opening the page to the first boot-screen pixel on loopback, and at
each pace the page offers but "max" (a quarter to four times the default)
the rate achieved, the host CPU of the page's browser and of the machine's
worker thread alone (percent of one core). Then the page as a person
watches it: a minute at the default pace (the guest's frames a second from
the canvas's frames read-out, the browser's CPU), and the page pinned to one
core at its fastest pace, alone, beside busy loops, and beside them held to
less of the core than the pace needs (what the guest achieves, what the
status line says, how fast the pace comes back). Writes
BUILD/bench/web.json.

    PYTHONPATH=tools QUORVEL_BUILD=build python3 bench/web_bench.py

With --compare SITE SITE ... it measures nothing else: each site (a built
BUILD/web folder, copied aside before a change) watched at the default pace
in turn, round after round, so that a change is judged against the site
before it at the same host load, by thread; with --together as well, the
sites side by side in browsers of their own, watched over the same windows. With --profile SITE, Chromium's
trace of the site at the default pace, by thread: where each one's time
goes, by function and by task.

    python3 bench/web_bench.py --compare /tmp/before build/web --rounds 3
    python3 bench/web_bench.py --profile build/web --seconds 10"""
import argparse
import base64
import contextlib
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(SOURCE, "tools"), os.path.join(SOURCE, "tests")]

from kit.browser import Browser, missing_tools  # noqa: E402
from qemu import readout  # noqa: E402
from kit import soak  # noqa: E402
from qemu.harness import FRAMEBUFFER_BASE, SCREEN_WIDTH  # noqa: E402
from qemu.layout import SCREEN_STRIDE  # noqa: E402
from web.serve import served  # noqa: E402

NODE_SECONDS = 5
PAGE_SECONDS = 6
CPU_SECONDS = 5
MINUTE_S = 60
SETTLE_S = 2
# The contended runs: the page on one core at its fastest pace, alone, then
# beside busy loops, each watched this long.
CONTENDED_SECONDS = 10
CONTENDING_LOOPS = 2
# On this host the browser holds the fastest pace with two loops beside it
# (it needs about a third of the core and the scheduler favours its short
# slices), so a last run also holds it to this share of the core: less than
# the pace needs, which the status line must say.
QUOTA_PERCENT = 10
CPU_CGROUP = "/sys/fs/cgroup/cpu"
CFS_PERIOD_US = 100000  # the kernel's default period
CONTENDED_SPEED = "4"
BOOT_TIMEOUT_S = 120
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def build_dir():
    return os.environ.get("QUORVEL_BUILD", os.path.join(SOURCE, "build"))


def first_frame(decoder, samples):
    """(instructions, frame) of the first sample whose read-out decodes."""
    for s in samples:
        value = decoder.decode(base64.b64decode(s["band"]))
        if value is not None:
            return s["instructions"], value
    raise RuntimeError("the frames read-out never showed a clean number")


def node_figures(site, decoder):
    addr, n = decoder.band_range()
    out = subprocess.run(
        ["node", os.path.join(HERE, "web_node.mjs"), os.path.join(site, "vm.wasm"),
         os.path.join(site, "kernel.elf"), str(NODE_SECONDS), str(addr - FRAMEBUFFER_BASE), str(n),
         soak.STEADY_STATE_ROW.hex()], capture_output=True, text=True, check=True).stdout
    r = json.loads(out)
    loop = r["loop"]
    ips = loop["instructions"] * 1000 / loop["ms"]
    (i1, f1), (i2, f2) = first_frame(decoder, loop["first"]), first_frame(decoder, loop["last"])
    per_frame = (i2 - i1) / (f2 - f1)
    return {"node_ips": round(ips), "node_fps": round(ips / per_frame, 1),
            "instructions_per_frame": round(per_frame),
            "boot_instructions": r["boot"]["instructions"],
            "node_boot_ms": round(r["boot"]["ms"])}


def wait_booted(browser):
    row = list(soak.STEADY_STATE_ROW)
    browser.wait("(() => { const b = quorvel.terminal.bytes(), r = %s;"
                 " return b.length >= r.length && r.every((x, i) => b[b.length - r.length + i] === x);"
                 " })()" % row, BOOT_TIMEOUT_S, "the end of the boot log")


def counted(browser, previous=None):
    """(ms, instructions) of the next status report after `previous`: the
    count and the worker's clock when it was taken (only their differences
    mean anything), so the poll's own delay does not enter a rate."""
    expr = "quorvel.state.instructions"
    if previous is not None:
        browser.wait("%s > %d" % (expr, previous[1]), 10, "a status report")
    return browser.eval("[quorvel.state.statusAt, %s]" % expr)


def canvas_frame(browser, decoder):
    """(instructions, frame) of the picture on the canvas: its read-out rows
    and the count they were drawn at, read in one task of the page."""
    addr, n = decoder.band_range()
    first_row, rows = (addr - FRAMEBUFFER_BASE) // SCREEN_STRIDE, n // SCREEN_STRIDE
    expr = ("(() => [quorvel.state.drawnAt, Array.from(quorvel.canvas.getContext('2d')"
            ".getImageData(0, %d, %d, %d).data)])()" % (first_row, SCREEN_WIDTH, rows))
    for _ in range(100):
        at, band = browser.eval(expr)
        value = decoder.decode(bytes(band))
        if value is not None:
            return at, value
        time.sleep(0.02)
    raise RuntimeError("the canvas never showed a clean frame number")


def descendants(browser):
    """{pid: parent} of this test browser's processes: the driver's
    descendants (other Chromiums on the host, such as another build's
    browser tests, are not ours to count)."""
    parents = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                parents[pid] = f.read().rsplit(")", 1)[1].split()[1]
        except OSError:
            continue
    ours, found = {str(browser.proc.pid)}, []
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in ours and pid not in ours:
                ours.add(pid)
                found.append(pid)
                grew = True
    return found


def ticks_of(stat_path):
    """(name, user + system clock ticks) from a /proc stat file, or None."""
    try:
        with open(stat_path) as f:
            text = f.read()
    except OSError:
        return None
    fields = text.rsplit(")", 1)[1].split()
    return text[text.index("(") + 1:text.rindex(")")], int(fields[11]) + int(fields[12])


def chromium_ticks(browser):
    """{pid: user + system clock ticks} of this test browser's processes."""
    ticks = {}
    for pid in descendants(browser):
        t = ticks_of("/proc/%s/stat" % pid)
        if t:
            ticks[pid] = t[1]
    return ticks


def process_kind(pid):
    """What a Chromium process is (its --type: renderer, gpu-process,
    utility ...), "browser" for the one that starts the others."""
    try:
        with open("/proc/%s/cmdline" % pid) as f:
            words = f.read().replace("\0", " ").split()
    except OSError:
        return None
    return next((w[len("--type="):] for w in words if w.startswith("--type=")), "browser")


def thread_ticks(browser):
    """{(pid, tid): (what, clock ticks)} of every thread of this test
    browser, `what` being the process's kind and the thread's name ("main"
    for the process's first thread)."""
    ticks = {}
    for pid in descendants(browser):
        kind = process_kind(pid)
        try:
            tids = os.listdir("/proc/%s/task" % pid)
        except OSError:
            continue
        for tid in tids:
            t = ticks_of("/proc/%s/task/%s/stat" % (pid, tid))
            if t and kind:
                ticks[(pid, tid)] = ("%s %s" % (kind, "main" if tid == pid else t[0]), t[1])
    return ticks


def worker_ticks(browser):
    """{(pid, tid): clock ticks} of the browser's dedicated worker threads
    (the machine's thread; Chromium names them so)."""
    return {key: t for key, (what, t) in thread_ticks(browser).items()
            if what.split(" ", 1)[1].startswith("DedicatedWorker")}


def cpu_by_thread(before, after, seconds, least=0.5):
    """Percent of one core by thread kind between two thread_ticks(), those
    of `least` or more, the largest first."""
    spent = {}
    for key, (what, t) in after.items():
        spent[what] = spent.get(what, 0) + t - before.get(key, (what, 0))[1]
    shares = {what: round(100 * t / CLOCK_TICKS / seconds, 1) for what, t in spent.items()}
    return dict(sorted(((w, v) for w, v in shares.items() if v >= least), key=lambda wv: -wv[1]))


def cpu_seconds_between(before, after):
    """CPU time spent between two chromium_ticks(): processes that ended in
    between are left out, new ones count whole."""
    return sum(t - before.get(pid, 0) for pid, t in after.items()) / CLOCK_TICKS


def page_figures(url, decoder):
    result = {}
    with Browser(SOURCE) as browser:
        browser.open(url + "?speed=max")
        wait_booted(browser)
        result["first_pixel_ms"] = round(browser.eval("quorvel.state.firstPixelMs"))
        f1 = canvas_frame(browser, decoder)
        a = counted(browser, counted(browser))
        time.sleep(PAGE_SECONDS)
        b = counted(browser, counted(browser))
        f2 = canvas_frame(browser, decoder)
        ips = (b[1] - a[1]) * 1000 / (b[0] - a[0])
        result["chromium_ips"] = round(ips)
        result["chromium_fps"] = round(ips * (f2[1] - f1[1]) / (f2[0] - f1[0]), 1)
        browser.eval("location.href = 'about:blank', true")
    # Every pace but "max": a slower host still holds the lower ones; the
    # higher ones show where this host stops keeping up.
    paces = (("quarter_pace", "0.25"), ("half_pace", "0.5"), ("default_pace", "1"),
             ("double_pace", "2"), ("quadruple_pace", "4"))
    for name, speed in paces:
        with Browser(SOURCE) as browser:
            browser.open(url + "?speed=" + speed)
            wait_booted(browser)
            a = counted(browser, counted(browser))
            cpu0, worker0 = chromium_ticks(browser), worker_ticks(browser)
            time.sleep(CPU_SECONDS)
            b = counted(browser, counted(browser))
            cpu1, worker1 = chromium_ticks(browser), worker_ticks(browser)
            seconds = (b[0] - a[0]) / 1000
            result[name + "_ips"] = round((b[1] - a[1]) / seconds)
            result[name + "_cpu_percent"] = round(
                100 * cpu_seconds_between(cpu0, cpu1) / seconds, 1)
            if worker1:
                result[name + "_worker_cpu_percent"] = round(
                    100 * cpu_seconds_between(worker0, worker1) / seconds, 1)
    return result


def watch_frames(browser, decoder, seconds):
    """Guest frames a second over `seconds` of host time, from the frames
    read-out on the canvas (the kernel's own counter, so no figure of the
    page's enters it), with the CPU the page's processes used meanwhile
    (percent of one core, and by thread), the instructions a second the page
    counted, and its own frame rate and status words at the end."""
    t0, (_, f0) = time.monotonic(), canvas_frame(browser, decoder)
    a, cpu0, threads0 = counted(browser, counted(browser)), chromium_ticks(browser), thread_ticks(browser)
    time.sleep(seconds)
    b, cpu1, threads1 = counted(browser, counted(browser)), chromium_ticks(browser), thread_ticks(browser)
    # The host's own load meanwhile (runnable threads, over its last minute):
    # the same page costs more of a core on a host whose other work
    # contends for its caches.
    load = os.getloadavg()[0]
    t1, (_, f1) = time.monotonic(), canvas_frame(browser, decoder)
    page_seconds = (b[0] - a[0]) / 1000
    shown = browser.eval("[quorvel.state.guestFps ?? null,"
                         " document.getElementById('state').textContent,"
                         " document.getElementById('rate').textContent,"
                         " innerWidth, innerHeight, devicePixelRatio, quorvel.state.scale,"
                         " navigator.userAgent.match(/(Chrome|Firefox)\\/[0-9.]+/)?.[0] ?? null]")
    return {
        "guest_fps": round((f1 - f0) / (t1 - t0), 1),
        "ips": round((b[1] - a[1]) / page_seconds),
        "cpu_percent": round(100 * cpu_seconds_between(cpu0, cpu1) / page_seconds, 1),
        "cpu_percent_by_thread": cpu_by_thread(threads0, threads1, page_seconds),
        "page_guest_fps": shown[0],
        "status": "%s; %s" % (shown[1], shown[2]),
        "says_too_slow": "too slow" in (shown[1] + shown[2]),
        # What was watched: the window in CSS pixels, device pixels to one,
        # the canvas's scale in it (the page's fit), and the browser.
        "window": "%dx%d" % (shown[3], shown[4]),
        "device_pixel_ratio": shown[5],
        "canvas_scale": shown[6],
        "browser": shown[7],
        "host_load_average": round(load, 1),
        "host_cores": os.cpu_count(),
    }


def busy_loops(core, count):
    """count processes spinning on one core beside the browser, in its own
    session, so that the scheduler weighs them thread against thread."""
    return [subprocess.Popen(["taskset", "-c", str(core), sys.executable, "-c",
                              "while True: pass"]) for _ in range(count)]


class CpuQuota:
    """A cgroup (v1 cpu controller) that a command is started in, whose
    share of one core can be limited and lifted while it runs."""

    def __init__(self):
        self.path = os.path.join(CPU_CGROUP, "quorvel-bench-%d" % os.getpid())
        os.mkdir(self.path)
        self.prefix = ("sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', self.path)

    def limit(self, percent):
        """percent of one core, or None for no limit."""
        with open(os.path.join(self.path, "cpu.cfs_quota_us"), "w") as f:
            f.write("-1" if percent is None else str(CFS_PERIOD_US * percent // 100))

    def remove(self):
        # Empty once the browser has ended.
        for _ in range(50):
            try:
                os.rmdir(self.path)
                return
            except OSError:
                time.sleep(0.1)


def contended_figures(url, decoder):
    """The page pinned to one core at CONTENDED_SPEED: what the guest
    achieves there alone, beside CONTENDING_LOOPS busy loops, and beside
    such loops held to QUOTA_PERCENT of the core (less than the pace needs),
    whether the status line says the host is too slow in each, and the
    rate a second after the load ends."""
    core = max(os.sched_getaffinity(0))
    result = {"contended_core": core, "contended_speed": CONTENDED_SPEED}
    for name, loops, quota in (("alone", 0, None), ("contended", CONTENDING_LOOPS, None),
                               ("overloaded", CONTENDING_LOOPS, QUOTA_PERCENT)):
        cgroup = None
        if quota:
            try:
                cgroup = CpuQuota()
            except OSError as e:
                print("web: the %s run skipped: no cgroup for a CPU quota: %s" % (name, e))
                continue
        try:
            prefix = (*(cgroup.prefix if cgroup else ()), "taskset", "-c", str(core))
            with Browser(SOURCE, prefix=prefix) as browser:
                browser.open(url + "?speed=" + CONTENDED_SPEED)
                wait_booted(browser)
                asked = browser.eval("quorvel.state.askedFps")
                load = busy_loops(core, loops)
                try:
                    if cgroup:
                        cgroup.limit(quota)
                    time.sleep(SETTLE_S)
                    got = watch_frames(browser, decoder, CONTENDED_SECONDS)
                finally:
                    if cgroup:
                        cgroup.limit(None)
                    for p in load:
                        p.kill()
                        p.wait()
                time.sleep(1.0)
                after = watch_frames(browser, decoder, SETTLE_S)
        finally:
            if cgroup:
                cgroup.remove()
        got["loops"], got["quota_percent"] = loops, quota
        got["asked_fps"] = asked
        got["after_guest_fps"] = after["guest_fps"]
        for key, value in got.items():
            result["one_core_%s_%s" % (name, key)] = value
    alone, busy = result["one_core_alone_guest_fps"], result["one_core_contended_guest_fps"]
    result["contended_vs_alone"] = round(busy / alone, 3) if alone else None
    return result


def default_pace_figures(url, decoder):
    """The page at its default pace for a minute: the guest's frame rate
    and the CPU of the page's processes."""
    with Browser(SOURCE) as browser:
        browser.open(url)
        wait_booted(browser)
        time.sleep(SETTLE_S)
        got = watch_frames(browser, decoder, MINUTE_S)
    return {"default_pace_minute_" + k: v for k, v in got.items()}


def compare_sites(sites, rounds, seconds):
    """Each site watched for `seconds` at the default pace, the sites in
    turn for `rounds` rounds; every run's figures, printed as they come."""
    decoder = readout.FramesReadout(SOURCE)
    runs = []
    for r in range(rounds):
        for site in sites:
            with served(site) as url, Browser(SOURCE) as browser:
                browser.open(url)
                wait_booted(browser)
                time.sleep(SETTLE_S)
                got = watch_frames(browser, decoder, seconds)
            got["site"], got["round"] = site, r
            runs.append(got)
            print("web: round %d %-28s %5.1f %% load %4.1f fps %5.1f %s" % (
                r, site, got["cpu_percent"], got["host_load_average"], got["guest_fps"],
                ", ".join("%s %s" % wv for wv in got["cpu_percent_by_thread"].items())), flush=True)
    return runs


def trace_threads(events, top):
    """From a Chromium trace: for each thread whose V8 sampled it, its busy
    share of one core and where that went, the `top` largest of each: by
    function's own samples (the machine's compiled blocks as one, vm.wasm's
    functions by index), by the JS functions a sample is inside of, and the
    renderer's tasks by kind (their wall time, ms)."""
    names = {(e["pid"], e["tid"]): e["args"]["name"] for e in events
             if e.get("ph") == "M" and e.get("name") == "thread_name"}
    profiles = {}
    for e in events:
        if e.get("name") not in ("Profile", "ProfileChunk"):
            continue
        p = profiles.setdefault((e["pid"], e.get("id")), {
            "thread": names.get((e["pid"], e["tid"]), str(e["tid"])), "nodes": {}, "samples": [],
            "us": 0, "tasks": {}, "key": (e["pid"], e["tid"])})
        data = e["args"].get("data", {})
        for n in data.get("cpuProfile", {}).get("nodes", []):
            p["nodes"][n["id"]] = n
        p["samples"] += data.get("cpuProfile", {}).get("samples", [])
        p["us"] += sum(data.get("timeDeltas", []))
    by_thread = {p["key"]: p for p in profiles.values()}
    for e in events:
        p = by_thread.get((e.get("pid"), e.get("tid")))
        if p and e.get("ph") == "X" and "dur" in e:
            p["tasks"][e["name"]] = p["tasks"].get(e["name"], 0) + e["dur"] / 1000

    def label(node):
        f = node["callFrame"]
        name, url = f.get("functionName") or "(anonymous)", f.get("url", "").rsplit("/", 1)[-1]
        if name.startswith("wasm-function[") and url != "vm.wasm":
            return "the machine's compiled blocks"
        return "%s %s" % (name, url) if url else name

    result = []
    for p in profiles.values():
        nodes, own, inside = p["nodes"], {}, {}
        # A trace's nodes name their parent; a profile's, their children.
        parent = {n["id"]: n["parent"] for n in nodes.values() if "parent" in n}
        parent.update({c: n["id"] for n in nodes.values() for c in n.get("children", [])})
        busy = [s for s in p["samples"] if s in nodes and label(nodes[s]) != "(idle)"]
        for s in busy:
            own[label(nodes[s])] = own.get(label(nodes[s]), 0) + 1
            seen, at = set(), s
            while at is not None:
                name = label(nodes[at])
                if nodes[at]["callFrame"].get("url", "").endswith(".js") and name not in seen:
                    seen.add(name)
                    inside[name] = inside.get(name, 0) + 1
                at = parent.get(at)
        if not busy or not p["samples"]:
            continue
        share = lambda counts: [(n, round(100 * c / len(busy), 1))
                                for n, c in sorted(counts.items(), key=lambda nc: -nc[1])[:top]]
        result.append({
            "thread": p["thread"],
            "busy_percent_of_core": round(100 * len(busy) / len(p["samples"]), 1),
            "own_percent_of_busy": share(own), "inside_percent_of_busy": share(inside),
            "tasks_ms": sorted(((n, round(ms, 1)) for n, ms in p["tasks"].items()),
                               key=lambda nm: -nm[1])[:top]})
    return sorted(result, key=lambda t: -t["busy_percent_of_core"])


def profile_site(site, seconds, top=12):
    """The site at the default pace, traced for `seconds` once its frame
    loop runs; trace_threads() of it, printed."""
    with tempfile.TemporaryDirectory() as tmp, served(site) as url, Browser(SOURCE) as browser:
        browser.open(url)
        wait_booted(browser)
        time.sleep(SETTLE_S)
        path = os.path.join(tmp, "trace.json")
        browser.trace(path, seconds)
        with open(path) as f:
            threads = trace_threads(json.load(f)["traceEvents"], top)
    for t in threads:
        print("web: %s busy %.1f %% of a core" % (t["thread"], t["busy_percent_of_core"]))
        for what in ("own_percent_of_busy", "inside_percent_of_busy", "tasks_ms"):
            print("  %s: %s" % (what, ", ".join("%s %s" % nv for nv in t[what])))
    return threads


def compare_together(sites, rounds, seconds):
    """Each site in a browser of its own, all watched over the same
    `seconds` at the default pace, `rounds` times: a change of the host's
    load meanwhile moves every site's figure alike. Every window's figures,
    printed as they come."""
    runs = []
    with contextlib.ExitStack() as stack:
        browsers = []
        for site in sites:
            url = stack.enter_context(served(site))
            browser = stack.enter_context(Browser(SOURCE))
            browser.open(url)
            browsers.append(browser)
        for browser in browsers:
            wait_booted(browser)
        time.sleep(SETTLE_S)
        for r in range(rounds):
            t0 = time.monotonic()
            before = [(chromium_ticks(b), thread_ticks(b), b.eval("quorvel.state.frame")) for b in browsers]
            time.sleep(seconds)
            after = [(chromium_ticks(b), thread_ticks(b), b.eval("quorvel.state.frame")) for b in browsers]
            t = time.monotonic() - t0
            load = os.getloadavg()[0]
            for site, (cpu0, threads0, f0), (cpu1, threads1, f1) in zip(sites, before, after):
                got = {"site": site, "round": r, "host_load_average": round(load, 1),
                       "cpu_percent": round(100 * cpu_seconds_between(cpu0, cpu1) / t, 1),
                       "cpu_percent_by_thread": cpu_by_thread(threads0, threads1, t),
                       "page_guest_fps": round((f1 - f0) / t, 1)}
                runs.append(got)
                print("web: together %d %-28s %5.1f %% load %4.1f fps %5.1f %s" % (
                    r, site, got["cpu_percent"], load, got["page_guest_fps"],
                    ", ".join("%s %s" % wv for wv in got["cpu_percent_by_thread"].items())), flush=True)
    return runs


def site_bytes(site):
    return sum(os.path.getsize(os.path.join(site, f)) for f in os.listdir(site))


def measure(build, out_dir):
    site = os.path.join(build, "web")
    decoder = readout.FramesReadout(SOURCE)
    result = {"vm_wasm_bytes": os.path.getsize(os.path.join(site, "vm.wasm")),
              "site_bytes": site_bytes(site)}
    result.update(node_figures(site, decoder))
    missing = missing_tools(SOURCE)
    if missing:
        print("web: Chromium figures skipped: no " + ", ".join(missing))
    else:
        with served(site) as url:
            result.update(page_figures(url, decoder))
            result.update(default_pace_figures(url, decoder))
            result.update(contended_figures(url, decoder))
    with open(os.path.join(out_dir, "web.json"), "w") as f:
        json.dump(result, f, indent=2)
    for key, value in result.items():
        print("web: %-34s %s" % (key, value))
    return result


if __name__ == "__main__":
    args = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    args.add_argument("--compare", nargs="+", metavar="SITE")
    args.add_argument("--together", action="store_true",
                      help="with --compare: the sites side by side, watched at once")
    args.add_argument("--profile", metavar="SITE")
    args.add_argument("--rounds", type=int, default=2)
    args.add_argument("--seconds", type=float, default=20)
    args = args.parse_args()
    if args.compare:
        (compare_together if args.together else compare_sites)(args.compare, args.rounds, args.seconds)
        sys.exit(0)
    if args.profile:
        profile_site(args.profile, args.seconds)
        sys.exit(0)
    out = os.path.join(build_dir(), "bench")
    os.makedirs(out, exist_ok=True)
    measure(build_dir(), out)
