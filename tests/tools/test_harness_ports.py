"""The harness's gdb port: one of its own choosing is chosen again when
another process takes it between the look and QEMU's bind (many QEMUs boot at
once under `make test`); one the caller named is used as named, and a busy
one is an error that says so."""

import glob
import os
import socket

import pytest

from qemu import harness
from qemu.harness import ANY_PORT, PORT_TAKEN, Qemu, QemuError, memory_file_prefix


@pytest.fixture
def busy_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        s.listen()
        yield s.getsockname()[1]


def test_a_chosen_port_taken_meanwhile_is_chosen_again(qemu, kernel_image, busy_port,
                                                       monkeypatch):
    looks = []
    real = harness.free_tcp_port

    def first_busy():
        looks.append(busy_port if not looks else real())
        return looks[-1]

    monkeypatch.setattr(harness, "free_tcp_port", first_busy)
    with Qemu(kernel_image, gdb_port=ANY_PORT, stop_at_start=True) as vm:
        assert vm.alive()
        assert len(looks) == 2 and vm.gdb_port == looks[1] != busy_port
        vm.gdb()  # the stub answers on the port it ended up with
    # Neither the lost start nor the run left a guest RAM file.
    assert not glob.glob(memory_file_prefix(os.getpid()) + "*")


def test_a_named_busy_port_is_an_error(qemu, kernel_image, busy_port):
    with pytest.raises(QemuError, match=PORT_TAKEN):
        with Qemu(kernel_image, gdb_port=busy_port, stop_at_start=True):
            pass
