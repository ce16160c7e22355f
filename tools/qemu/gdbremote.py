"""A minimal client of the gdb remote serial protocol, for QEMU's gdb stub.

Enough to stop at a breakpoint and look at the machine: registers by name
(from the stub's own target description, so the layout is never guessed),
memory, software and hardware breakpoints, continue and interrupt.

QEMU reports the general registers 64 bits wide in every mode (in 32-bit code
the high halves read as zero) and the control registers cr0, cr3, cr4 and efer
next to them. Under TCG both breakpoint kinds are checked by the translator,
so they also work on code the loader copies in after the stub was attached.
"""

import re
import socket
import time

INTERRUPT = b"\x03"
ESCAPE = 0x7D
RLE_MARK = 0x2A
RLE_BIAS = 29
UNSENT_BASES = ("ss_base", "ds_base", "es_base")


class GdbError(Exception):
    pass


class GdbTimeout(GdbError):
    pass


def checksum(payload):
    return b"%02x" % (sum(payload) & 0xFF)


def decode_payload(raw):
    """Undo the protocol's escapes (0x7d, x ^ 0x20) and run-length runs."""
    out = bytearray()
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == ESCAPE:
            i += 1
            out.append(raw[i] ^ 0x20)
        elif c == RLE_MARK and out:
            i += 1
            out += bytes([out[-1]]) * (raw[i] - RLE_BIAS)
        else:
            out.append(c)
        i += 1
    return bytes(out)


class GdbRemote:
    def __init__(self, port, host="127.0.0.1", timeout=30.0):
        self.sock = self._connect(host, port, timeout)
        self.buf = b""
        self.registers = None
        self.packet("qSupported:xmlRegisters=i386")
        self.registers = self._describe_registers()

    @staticmethod
    def _connect(host, port, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                sock = socket.create_connection((host, port), timeout=5)
                # One small packet each way per request: without this, Nagle's
                # algorithm and delayed ACKs make every single step ~80 ms.
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                return sock
            except OSError:
                if time.monotonic() > deadline:
                    raise GdbError("no gdb stub on %s:%d" % (host, port))
                time.sleep(0.05)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    # -- framing --

    def _recv_more(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise GdbTimeout("gdb stub did not answer in time")
        self.sock.settimeout(min(remaining, 1.0))
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return
        if not chunk:
            raise GdbError("gdb stub closed the connection")
        self.buf += chunk

    def _read_packet(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            self.buf = self.buf.lstrip(b"+")
            start = self.buf.find(b"$")
            end = self.buf.find(b"#", start + 1) if start >= 0 else -1
            if start >= 0 and end >= 0 and len(self.buf) >= end + 3:
                payload = self.buf[start + 1:end]
                self.buf = self.buf[end + 3:]
                self.sock.sendall(b"+")
                return decode_payload(payload)
            self._recv_more(deadline)

    def send(self, payload):
        data = payload.encode() if isinstance(payload, str) else payload
        self.sock.sendall(b"$" + data + b"#" + checksum(data))

    def packet(self, payload, timeout=30.0):
        self.send(payload)
        reply = self._read_packet(timeout)
        if reply.startswith(b"E") and len(reply) == 3:
            raise GdbError("stub refused %r: %s" % (payload, reply.decode()))
        return reply

    # -- target description --

    def _read_xfer(self, annex):
        data, offset = b"", 0
        while True:
            reply = self.packet("qXfer:features:read:%s:%x,fff" % (annex, offset))
            data += reply[1:]
            offset += len(reply) - 1
            if reply[:1] == b"l":
                return data.decode()
            if reply[:1] != b"m":
                raise GdbError("bad qXfer reply for %s" % annex)

    def _describe_registers(self):
        """[(name, bits)] in register-number order, includes followed."""
        regs = []
        pending = ["target.xml"]
        while pending:
            text = self._read_xfer(pending.pop(0))
            pending += re.findall(r'<xi:include href="([^"]+)"', text)
            for m in re.finditer(r"<reg ([^>]*)/?>", text):
                attrs = dict(re.findall(r'(\w+)="([^"]*)"', m.group(1)))
                if "regnum" in attrs:
                    del regs[int(attrs["regnum"]):]
                regs.append((attrs["name"], int(attrs["bitsize"])))
        return regs

    def read_registers(self):
        """All registers as {name: int}, read with one 'g' packet."""
        raw = bytes.fromhex(self.packet("g").decode())
        if sum(bits for _, bits in self.registers) // 8 != len(raw):
            # QEMU 7.2 describes ss_base, ds_base and es_base, which its stub
            # does not send; without them the description matches the packet.
            self.registers = [r for r in self.registers if r[0] not in UNSENT_BASES]
        if sum(bits for _, bits in self.registers) // 8 != len(raw):
            raise GdbError("register description does not match the %d-byte 'g' reply"
                           % len(raw))
        values, pos = {}, 0
        for name, bits in self.registers:
            width = bits // 8
            if pos + width > len(raw):
                break
            values[name] = int.from_bytes(raw[pos:pos + width], "little")
            pos += width
        return values

    def write_register(self, name, value):
        """Set one register ('P' packet, numbered as in the 'g' reply)."""
        self.read_registers()  # settles the layout
        names = [n for n, _ in self.registers]
        width = dict(self.registers)[name] // 8
        payload = "P%x=%s" % (names.index(name), value.to_bytes(width, "little").hex())
        if self.packet(payload) != b"OK":
            raise GdbError("stub cannot set %s" % name)

    # -- memory and execution --

    def read_memory(self, addr, size):
        out = b""
        while len(out) < size:
            n = min(size - len(out), 0x400)
            out += bytes.fromhex(self.packet("m%x,%x" % (addr + len(out), n)).decode())
        return out

    def set_breakpoint(self, addr, hardware=False):
        if self.packet("Z%d,%x,1" % (1 if hardware else 0, addr)) != b"OK":
            raise GdbError("stub cannot set a breakpoint at %#x" % addr)

    def remove_breakpoint(self, addr, hardware=False):
        self.packet("z%d,%x,1" % (1 if hardware else 0, addr))

    def cont(self):
        """Resume; wait_stop() collects the stop reply."""
        self.send("c")

    def step(self, timeout=30.0):
        self.send("s")
        return self.wait_stop(timeout)

    def wait_stop(self, timeout):
        """The stop reply ("T05..."), or None if the target still runs."""
        try:
            return self._read_packet(timeout)
        except GdbTimeout:
            return None

    def interrupt(self, timeout=30.0):
        self.sock.sendall(INTERRUPT)
        reply = self.wait_stop(timeout)
        if reply is None:
            raise GdbError("target did not stop on interrupt")
        return reply

    def run_to(self, addr, timeout, hardware=False):
        """Continue until `addr` is reached; returns the registers there."""
        self.set_breakpoint(addr, hardware)
        self.cont()
        reply = self.wait_stop(timeout)
        self.remove_breakpoint(addr, hardware)
        if reply is None:
            self.interrupt()
            raise GdbError("%#x not reached within %.0f s" % (addr, timeout))
        regs = self.read_registers()
        if regs.get("rip") != addr:
            raise GdbError("stopped at %#x (%r), not at %#x"
                           % (regs.get("rip", 0), reply, addr))
        return regs
