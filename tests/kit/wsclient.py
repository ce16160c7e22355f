"""A small WebSocket and HTTP client for talking to the bridge on loopback
from tests and tools: raw requests with exactly the headers asked for (a
library would add or fix some), client frames masked as RFC 6455 wants."""

import base64
import os
import socket
import struct

OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0x1, 0x2, 0x8, 0x9, 0xA


class Closed(Exception):
    pass


def read_head(sock):
    """Status code, headers (lowercase names) and any bytes after them."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise Closed("connection closed before the answer's headers")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, rest


def request(port, method, path, headers=None, host="127.0.0.1", timeout=10.0, version="1.1"):
    """(status, headers, body) of one request on its own connection; a
    header given as None is left out (Host included)."""
    sent = {"Host": "127.0.0.1:%d" % port, "Connection": "close"}
    sent.update(headers or {})
    lines = ["%s %s HTTP/%s" % (method, path, version)]
    lines += ["%s: %s" % (k, v) for k, v in sent.items() if v is not None]
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        status, got, body = read_head(s)
        length = int(got.get("content-length", -1))
        while length < 0 or len(body) < length:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
    return status, got, body


class WebSocket:
    def __init__(self, port, path, headers=None, host="127.0.0.1", timeout=10.0):
        """Opens the socket; .status is the handshake's HTTP status (101 when
        it was accepted)."""
        key = base64.b64encode(os.urandom(16)).decode()
        sent = {"Host": "127.0.0.1:%d" % port, "Upgrade": "websocket",
                "Connection": "Upgrade", "Sec-WebSocket-Key": key,
                "Sec-WebSocket-Version": "13"}
        sent.update(headers or {})
        lines = ["GET %s HTTP/1.1" % path] + ["%s: %s" % (k, v) for k, v in sent.items()
                                             if v is not None]
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.status, self.headers, self.buffer = read_head(self.sock)
        self.close_code = None

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def send(self, payload, opcode=None):
        if isinstance(payload, str):
            payload, opcode = payload.encode(), opcode or OP_TEXT
        opcode = opcode or OP_BINARY
        mask = os.urandom(4)
        n = len(payload)
        if n < 126:
            head = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
        elif n < 65536:
            head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def _take(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise Closed("connection closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def receive(self):
        """(opcode, payload) of the next whole message (fragments joined);
        pings are answered and a close frame raises Closed with its code."""
        message, message_op = b"", None
        while True:
            b0, b1 = self._take(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._take(8))[0]
            payload = self._take(n)
            opcode = b0 & 0x0F
            if opcode == OP_PING:
                self.send(payload, OP_PONG)
                continue
            if opcode == OP_CLOSE:
                self.close_code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 \
                    else None
                raise Closed("closed by the server (code %s)" % self.close_code)
            if opcode != 0:
                message_op = opcode
            message += payload
            if b0 & 0x80:
                return message_op, message
