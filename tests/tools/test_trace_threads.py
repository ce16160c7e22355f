"""The bench's reading of a Chromium trace (bench/web_bench.py's
trace_threads): each sampled thread's busy share of a core, where it went
by function and by the JS functions a sample is inside of, and its tasks.
A small trace of both shapes Chromium writes a profile's nodes in (each
node naming its parent, or its children)."""
# ctest-timeout: 60

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "bench"))

import web_bench  # noqa: E402

PID, MAIN, WORKER = 7, 1, 2
SITE = "http://127.0.0.1:8080/"


def node(id, name, url="", **link):
    return {"id": id, "callFrame": {"functionName": name, "url": url}, **link}


def trace(link_by_parent):
    """The worker: onmessage -> sendFrame -> packRects, onmessage -> run ->
    a compiled block and vm.wasm's function 828; the page's thread: idle and
    native work only."""
    worker = [node(1, "(root)"), node(2, "(idle)"), node(3, "onmessage", SITE + "worker.js"),
              node(4, "sendFrame", SITE + "worker.js"), node(5, "packRects", SITE + "picture.js"),
              node(6, "run", SITE + "vm.js"), node(7, "wasm-function[0]", "wasm://wasm/0005be92"),
              node(8, "wasm-function[828]", SITE + "vm.wasm")]
    tree = {2: 1, 3: 1, 4: 3, 5: 4, 6: 3, 7: 6, 8: 6}
    if link_by_parent:
        for n in worker:
            if n["id"] in tree:
                n["parent"] = tree[n["id"]]
    else:
        for n in worker:
            n["children"] = [c for c, p in tree.items() if p == n["id"]]
    # 10 samples: 4 idle, 2 in packRects, 3 in compiled blocks, 1 in vm.wasm.
    worker_samples = [2, 2, 2, 2, 5, 5, 7, 7, 7, 8]
    main = [node(1, "(root)"), node(2, "(idle)", parent=1), node(3, "(program)", parent=1)]

    def profile(tid, id, nodes, samples):
        return [{"ph": "P", "name": "Profile", "pid": PID, "tid": tid, "id": id, "args": {"data": {}}},
                {"ph": "P", "name": "ProfileChunk", "pid": PID, "tid": tid, "id": id,
                 "args": {"data": {"cpuProfile": {"nodes": nodes, "samples": samples},
                                   "timeDeltas": [100] * len(samples)}}}]

    return [
        {"ph": "M", "name": "thread_name", "pid": PID, "tid": MAIN, "args": {"name": "CrRendererMain"}},
        {"ph": "M", "name": "thread_name", "pid": PID, "tid": WORKER,
         "args": {"name": "DedicatedWorker thread"}},
        *profile(WORKER, "0x1", worker, worker_samples),
        *profile(MAIN, "0x2", main, [2, 2, 2, 3]),
        {"ph": "X", "name": "HandlePostMessage", "pid": PID, "tid": WORKER, "ts": 0, "dur": 1500},
        {"ph": "X", "name": "HandlePostMessage", "pid": PID, "tid": WORKER, "ts": 9, "dur": 500},
        {"ph": "X", "name": "MinorGC", "pid": PID, "tid": WORKER, "ts": 5, "dur": 250},
        {"ph": "X", "name": "Commit", "pid": PID, "tid": MAIN, "ts": 5, "dur": 3000},
    ]


def test_each_thread_busy_share_by_function_and_task():
    for link_by_parent in (True, False):
        worker, main = web_bench.trace_threads(trace(link_by_parent), top=10)
        shape = "parents" if link_by_parent else "children"
        assert worker["thread"] == "DedicatedWorker thread", shape
        assert worker["busy_percent_of_core"] == 60.0, shape
        assert worker["own_percent_of_busy"] == [
            ("the machine's compiled blocks", 50.0), ("packRects picture.js", 33.3),
            ("wasm-function[828] vm.wasm", 16.7)], shape
        assert worker["inside_percent_of_busy"] == [
            ("onmessage worker.js", 100.0), ("run vm.js", 66.7), ("packRects picture.js", 33.3),
            ("sendFrame worker.js", 33.3)], shape
        assert worker["tasks_ms"] == [("HandlePostMessage", 2.0), ("MinorGC", 0.2)], shape
        assert (main["thread"], main["busy_percent_of_core"]) == ("CrRendererMain", 25.0), shape
        assert main["own_percent_of_busy"] == [("(program)", 100.0)], shape
        assert main["inside_percent_of_busy"] == [], shape
        assert main["tasks_ms"] == [("Commit", 3.0)], shape
