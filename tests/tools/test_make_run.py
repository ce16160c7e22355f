"""`make run` as the README's first command: it serves the page's machine
(no QEMU), prints the page's address and where COM1 is shown, and the
address gives the page, the machine and the image; VM=qemu is still QEMU;
an unknown VM is refused."""
# ctest-timeout: 180

import os
import select
import signal
import subprocess
import time
import urllib.request

import pytest

from qemu.harness import build_dir, source_dir

START_TIMEOUT_S = 120


def make(*args):
    return subprocess.Popen(["make", "--no-print-directory", "-C", source_dir(),
                             "BUILD=" + build_dir(), *args], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)


def descendants(pid):
    """The commands of every process below pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    children.setdefault(ppid, []).append((int(entry), f.read()))
            except (OSError, ValueError, IndexError):
                pass
    found, todo = [], [pid]
    while todo:
        for child, cmd in children.get(todo.pop(), []):
            found.append(cmd.replace(b"\0", b" ").decode(errors="replace"))
            todo.append(child)
    return found


def test_make_run_serves_the_page_machine():
    if not os.path.isfile(os.path.join(build_dir(), "web", "vm.wasm")):
        pytest.skip("no build/web/vm.wasm: no wasm32 toolchain (tools/setup.sh installs it)")
    proc = make("run", "PORT=0", "OPEN=0")
    out = b""
    try:
        deadline = time.monotonic() + START_TIMEOUT_S
        while b"COM1" not in out:
            left = deadline - time.monotonic()
            assert left > 0, "make run printed no address: %r" % out
            ready, _, _ = select.select([proc.stdout], [], [], left)
            chunk = os.read(proc.stdout.fileno(), 4096) if ready else b""
            assert chunk, "make run ended: %r" % out
            out += chunk
        text = out.decode()
        url = next(w for w in text.split() if w.startswith("http://"))
        assert "serial console" in text, text
        for path, starts in (("", b"<!doctype html>"), ("vm.wasm", b"\0asm"),
                             ("kernel.elf", b"\x7fELF")):
            with urllib.request.urlopen(url + path, timeout=10) as r:
                assert r.read(len(starts)) == starts, path
        running = descendants(proc.pid)
        assert not [c for c in running if "qemu-system" in c], running
        assert [c for c in running if "serve.py" in c], running
    finally:
        os.killpg(proc.pid, signal.SIGINT)
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


# What the other choices of VM run, as make would run them.
def test_vm_chooses_the_machine():
    for args, has, lacks in ((["VM=qemu"], "tools/qemu/run.py", "serve.py"),
                             ([], "tools/web/serve.py", "run.py")):
        done = subprocess.run(["make", "-n", "-C", source_dir(), "BUILD=" + build_dir(), "run",
                               *args], capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        assert has in done.stdout and lacks not in done.stdout, (args, done.stdout)
    done = subprocess.run(["make", "-C", source_dir(), "BUILD=" + build_dir(), "run", "VM=vbox"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode != 0 and "VM=vbox" in done.stdout + done.stderr
