"""Frames per second of the real kernel in QEMU, measured from outside."""


def measure(build, out_dir):
    return {"tcg": None, "kvm": None, "kvm_note": "not measured yet"}
