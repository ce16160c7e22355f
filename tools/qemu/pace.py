"""QEMU's pace: under -icount every guest instruction advances the virtual
clock by 2**shift ns, and align=on makes QEMU sleep whenever that clock runs
ahead of the host's, so the guest executes 1e9 / 2**shift instructions a
second (shift 3: 125 million) as long as the host keeps up. sleep=on lets
an idle guest's clock jump ahead (align=on needs it). "max" is TCG unpaced.
"""

DEFAULT_SPEED = "1"
# speed name -> icount shift; each step doubles or halves the rate.
SHIFTS = {"1/4": 5, "1/2": 4, "1": 3, "2": 2, "4": 1, "max": None}
SPEEDS = tuple(SHIFTS)


class SpeedError(ValueError):
    pass


def shift_of(speed):
    if speed not in SHIFTS:
        raise SpeedError("SPEED=%s: choose one of %s" % (speed, ", ".join(SPEEDS)))
    return SHIFTS[speed]


def asked_ips(speed):
    """Guest instructions per second asked at `speed`, or None unpaced."""
    shift = shift_of(speed)
    return None if shift is None else 10**9 >> shift


def icount_args(speed):
    shift = shift_of(speed)
    return [] if shift is None else ["-icount", "shift=%d,align=on,sleep=on" % shift]
