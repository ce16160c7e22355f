"""`make run` and `make debug`: boot the kernel image in QEMU with COM1 on
this terminal and in build/serial.log.

Guest RAM lives in a shared-memory file for as long as QEMU runs; its path,
the serial log and a spare QMP socket are written to build/run/state.json so
that another process (the browser bridge) can map the screen and tail the
log. With --bridge, run.py starts the bridge itself and prints its address.

--debug stops the CPU before its first instruction with a gdb stub and
writes build/kernel.gdb, which loads the symbols, attaches and puts a
hardware breakpoint on kernel_main.

Ctrl-C stops QEMU; nothing is left behind.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from qemu.harness import (BACKDROP_BASE, FRAMEBUFFER_BASE, SCREEN_BYTES, Qemu,  # noqa: E402
                          QemuError, build_dir)

DEFAULT_GDB_PORT = 1234


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--accel", choices=("tcg", "kvm"), default="tcg")
    p.add_argument("--machine", choices=("pc", "q35"), default="pc")
    p.add_argument("--memory", type=int, default=128, help="guest RAM in MiB (up to 2048)")
    p.add_argument("--cpu", help="QEMU CPU model (default: QEMU's)")
    p.add_argument("--image", help="kernel image (default: BUILD/kernel.elf)")
    p.add_argument("--debug", action="store_true", help="stop at the first instruction, gdb stub")
    p.add_argument("--gdb-port", type=int, default=DEFAULT_GDB_PORT)
    p.add_argument("--bridge", action="store_true",
                   help="also start the browser bridge (tools/bridge) and print its address")
    p.add_argument("--port", type=int, default=8080, help="the bridge's port (0: any free one)")
    p.add_argument("--listen", default="127.0.0.1",
                   help="the bridge's listen address (0.0.0.0 to let other machines watch)")
    return p.parse_args(argv)


def write_gdb_script(path, image, port):
    with open(path, "w") as f:
        f.write("file %s\n" % image)
        f.write("set architecture i386:x86-64\n")
        f.write("target remote 127.0.0.1:%d\n" % port)
        # A hardware breakpoint: KVM handles software ones badly, and under
        # TCG both work.
        f.write("hbreak kernel_main\n")


def write_state(path, vm, bridge=None):
    state = {
        "pid": vm.proc.pid,
        "image": vm.image,
        "mem_path": vm.mem_path,
        "memory_bytes": vm.memory_bytes,
        "framebuffer_offset": FRAMEBUFFER_BASE,
        "backdrop_offset": BACKDROP_BASE,
        "surface_bytes": SCREEN_BYTES,
        "serial_log": vm.serial_log,
        "qmp": vm.spare_qmp_path,
        "gdb_port": vm.gdb_port,
        "bridge_url": bridge.url if bridge else None,
    }
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(state, f, indent=2)
    os.replace(tmp, path)


def start_bridge(vm, build, args):
    from bridge.launch import Bridge, BridgeError, bridge_binary
    try:
        bridge = Bridge(bridge_binary(build), vm.mem_path, vm.serial_log, pid=vm.proc.pid,
                        qmp=vm.spare_qmp_path, port=args.port, listen=args.listen)
        print("run: browser view at %s" % bridge.start(), file=sys.stderr)
        return bridge
    except BridgeError as e:
        print("run: no browser view: %s" % e, file=sys.stderr)
        return None


def say_how_to_attach(script, port):
    print("run: CPU stopped at its first instruction; gdb stub on 127.0.0.1:%d" % port,
          file=sys.stderr)
    print("run: attach with:  gdb -x %s   then: continue" % script, file=sys.stderr)


def run(args):
    build = build_dir()
    image = os.path.abspath(args.image or os.path.join(build, "kernel.elf"))
    run_dir = os.path.join(build, "run")
    os.makedirs(run_dir, exist_ok=True)
    state_path = os.path.join(run_dir, "state.json")
    vm = Qemu(image, machine=args.machine, memory_mib=args.memory, cpu=args.cpu,
              accel=args.accel, serial="stdio", serial_log=os.path.join(build, "serial.log"),
              gdb_port=args.gdb_port if args.debug else None, stop_at_start=args.debug,
              keep_memory_file=True, spare_qmp=True)
    bridge = None
    try:
        vm.start()
        write_state(state_path, vm)
        if args.debug:
            script = os.path.join(build, "kernel.gdb")
            write_gdb_script(script, image, args.gdb_port)
            say_how_to_attach(script, args.gdb_port)
        if args.bridge:
            bridge = start_bridge(vm, build, args)
            write_state(state_path, vm, bridge)
        print("run: COM1 also in %s; Ctrl-C stops QEMU" % vm.serial_log, file=sys.stderr)
        vm.proc.wait()
    except KeyboardInterrupt:
        pass
    finally:
        if bridge:
            bridge.stop()
        vm.close()
        if os.path.exists(state_path):
            os.unlink(state_path)
    return 0


def main(argv=None):
    try:
        return run(parse_args(argv))
    except QemuError as e:
        print("run: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
