"""Draws the cost of every frame phase and boot-screen layer as an SVG bar
chart: the code, its two floors and its plain forms, on a log scale."""
import math
from xml.sax.saxutils import escape

ROW_H = 18
LABEL_W = 250
PLOT_W = 520
COLORS = {"change_floor_ns": "#a8c8a0", "floor_ns": "#7aa6c2", "code_ns": "#e0a030",
          "fair_ns": "#d07070", "straight_ns": "#b05050"}
NAMES = {"change_floor_ns": "changed-pixel floor", "floor_ns": "store floor",
         "code_ns": "kernel code", "fair_ns": "fair plain form", "straight_ns": "plain form"}
LEGEND_STEP = 160


def _x(ns, lo, hi):
    return LABEL_W + PLOT_W * (math.log10(ns) - lo) / (hi - lo)


def svg(rows, title):
    values = [r[k] for r in rows for k in COLORS if r.get(k, -1) > 0]
    lo = math.floor(math.log10(min(values)))
    hi = math.ceil(math.log10(max(values)))
    height = 60 + len(rows) * ROW_H * len(COLORS) + 30
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{LABEL_W + PLOT_W + 40}" '
           f'height="{height}" font-family="monospace" font-size="11">',
           f'<rect width="100%" height="100%" fill="white"/>',
           f'<text x="10" y="18" font-size="13">{escape(title)}</text>']
    for i, (k, name) in enumerate(NAMES.items()):
        out.append(f'<rect x="{10 + i * LEGEND_STEP}" y="28" width="10" height="10" fill="{COLORS[k]}"/>'
                   f'<text x="{24 + i * LEGEND_STEP}" y="37">{name}</text>')
    y = 50
    for r in rows:
        out.append(f'<text x="10" y="{y + ROW_H + 4}">{escape(r["group"] + ": " + r["name"])}</text>')
        for k in COLORS:
            if r.get(k, -1) > 0:
                w = _x(r[k], lo, hi) - LABEL_W
                out.append(f'<rect x="{LABEL_W}" y="{y}" width="{w:.1f}" height="{ROW_H - 4}" '
                           f'fill="{COLORS[k]}"/><text x="{LABEL_W + w + 3:.1f}" '
                           f'y="{y + ROW_H - 6}">{r[k] / 1e3:.2f} us</text>')
            y += ROW_H
    for e in range(lo, hi + 1):
        x = _x(10 ** e, lo, hi)
        label = f"{10 ** e / 1e3:g} us"
        out.append(f'<line x1="{x:.1f}" y1="45" x2="{x:.1f}" y2="{y}" stroke="#ccc"/>'
                   f'<text x="{x - 15:.1f}" y="{y + 14}">{label}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def write(rows, path, title):
    with open(path, "w") as f:
        f.write(svg(rows, title))
