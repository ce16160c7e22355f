"""Shared driver of the image tests: which images to check, and the report."""

import os

from qemu.harness import build_dir


def default_images():
    """build/kernel.elf, and build/kernel-capture.elf when it was built; None
    (after saying why) when the image itself is missing."""
    image = os.path.join(build_dir(), "kernel.elf")
    if not os.path.isfile(image):
        print("FAIL: no image at %s (make image)" % image)
        return None
    capture = os.path.join(build_dir(), "kernel-capture.elf")
    return [image] + ([capture] if os.path.isfile(capture) else [])


def run(check_image, paths):
    """Exit status of checking `paths` with check_image (path -> failures)."""
    if not paths:
        return 1
    failed = False
    for path in paths:
        failures = check_image(path)
        for f in failures:
            print("FAIL %s: %s" % (path, f))
        print("%s %s" % ("FAIL" if failures else "ok  ", path))
        failed |= bool(failures)
    return 1 if failed else 0
