"""The host rendering of any frame (BUILD/frame_oracle, the kernel's own
frame loop over the host arch layer), for the checks that compare the
image's visible surface in QEMU with what it must show.

    with FrameOracle(build_dir()) as oracle:
        want = oracle.frame(697)       # the surface once frame 697 is drawn
"""

import os
import subprocess

from qemu.harness import SCREEN_BYTES, QemuError


class FrameOracle:
    def __init__(self, build):
        self.path = os.path.join(build, "frame_oracle")
        if not os.path.isfile(self.path):
            raise QemuError("no %s (cmake --build %s --target frame_oracle)" % (self.path, build))
        self.proc = subprocess.Popen([self.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _ask(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        surface = self.proc.stdout.read(SCREEN_BYTES)
        if len(surface) != SCREEN_BYTES:
            raise QemuError("frame_oracle gave %d bytes for %r (exit %s)"
                            % (len(surface), line, self.proc.poll()))
        return surface

    def frame(self, n):
        """The visible surface once frame n is drawn."""
        return self._ask(str(n))

    def boot_screen(self):
        return self._ask("boot")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
