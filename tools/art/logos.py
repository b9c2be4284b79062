"""The maker's mark (a gust of wind curling into a spiral) and wordmark (the maker's name
outlined from the page's own typeface), each one cream path in an SVG."""

import math
import os

import numpy as np
from PIL import Image, ImageDraw

FILL = '#F8E6BF'
TITLE = 'Tarrowind'
FONT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'ui', 'fonts',
                    'fredoka.woff2')


def svg(w, h, d):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {w:g} {h:g}" '
            f'width="{w:g}" height="{h:g}"><title>{TITLE}</title>'
            f'<path fill="{FILL}" d="{d}"/></svg>\n')


# ---- mark ----

MARK_W, MARK_H = 2048, 1913


def _stroke(points, widths, cap_steps=10):
    """Outline of a variable-width stroke along a polyline, with round ends, as one closed
    polygon running the same way round as every other part of the mark."""
    p = np.asarray(points, float)
    w = np.asarray(widths, float) / 2
    t = np.gradient(p, axis=0)
    t /= np.linalg.norm(t, axis=1, keepdims=True)
    n = np.stack([-t[:, 1], t[:, 0]], 1)
    left = p + n * w[:, None]
    right = p - n * w[:, None]

    a_end = math.atan2(n[-1, 1], n[-1, 0])
    a_start = math.atan2(-n[0, 1], -n[0, 0])

    def cap(c, r, a0):
        return [c + r * np.array([math.cos(a0 - math.pi * k / cap_steps),
                                  math.sin(a0 - math.pi * k / cap_steps)])
                for k in range(1, cap_steps)]
    ring = list(left) + cap(p[-1], w[-1], a_end)
    ring += list(right[::-1])
    ring += cap(p[0], w[0], a_start)
    return ring


def _gust(y, x0, x1, w0, w1, lift=0.0, n=40):
    xs = np.linspace(x0, x1, n)
    s = (xs - x0) / (x1 - x0)
    pts = np.stack([xs, y - lift * np.sin(np.pi * s)], 1)
    return pts, w0 + (w1 - w0) * s ** 0.8


def mark_polygons():
    c = np.array([1380.0, 930.0])
    r0, turns = 560.0, 1.45
    th = np.linspace(0, turns * 2 * np.pi, 160)
    r = r0 * np.exp(-th / (turns * 2 * np.pi) * 1.55)
    spiral = np.stack([c[0] + r * np.sin(th), c[1] - r * np.cos(th)], 1)
    lead, lw = _gust(c[1] - r0, 230, c[0], 46, 250, lift=-30)
    pts = np.vstack([lead[:-1], spiral])
    widths = np.concatenate([lw[:-1], 250 - 170 * (th / th[-1]) ** 0.9])
    polys = [_stroke(pts, widths)]
    for y, x0, x1, w0, w1 in ((1215, 150, 1010, 36, 170), (1545, 460, 1330, 30, 150)):
        p, w = _gust(y, x0, x1, w0, w1, lift=40)
        polys.append(_stroke(p, w))
    return polys


def ink_centroid(polys, w, h, scale=0.25):
    im = Image.new('L', (int(w * scale), int(h * scale)), 0)
    g = ImageDraw.Draw(im)
    for poly in polys:
        g.polygon([(x * scale, y * scale) for x, y in poly], fill=255)
    a = np.asarray(im, float)
    ys, xs = np.nonzero(a)
    return (xs.mean() + 0.5) / scale / w, a


def path_d(polys):
    parts = []
    for poly in polys:
        pts = ' '.join(f'{x:.1f} {y:.1f}' for x, y in poly)
        parts.append(f'M{pts}Z')
    return ''.join(parts)


def mark():
    polys = mark_polygons()
    return svg(MARK_W, MARK_H, path_d(polys)), ink_centroid(polys, MARK_W, MARK_H)[0]


# ---- wordmark ----

WORD_W, WORD_H = 1042.6, 154
CAP = 70.0             # cap height in view-box units (the page scales 154 / 2.2 to 18 px)
CAP_TOP = 0.6 * CAP    # the page puts the box top 0.6 cap heights above the caps


def wordmark(text='TARROWIND', weight=600):
    from fontTools.pens.boundsPen import BoundsPen
    from fontTools.pens.svgPathPen import SVGPathPen
    from fontTools.pens.transformPen import TransformPen
    from fontTools.ttLib import TTFont
    from fontTools.varLib.instancer import instantiateVariableFont

    font = instantiateVariableFont(TTFont(FONT), {'wght': weight})
    gs = font.getGlyphSet()
    cmap = font.getBestCmap()
    k = CAP / font['OS/2'].sCapHeight
    names = [cmap[ord(ch)] for ch in text]

    def layout(track):
        x, out = 0.0, []
        for name in names:
            out.append((name, x))
            x += gs[name].width * k + track
        return out

    def ink(track):
        bp = BoundsPen(gs)
        for name, x in layout(track):
            gs[name].draw(TransformPen(bp, (k, 0, 0, k, x, 0)))
        return bp.bounds

    lo, hi = 0.0, 200.0
    for _ in range(60):        # tracking that makes the ink span the view box, less a hair
        mid = (lo + hi) / 2
        b = ink(mid)
        lo, hi = (mid, hi) if b[2] - b[0] < WORD_W - 4 else (lo, mid)
    track = (lo + hi) / 2
    x0, _, x1, _ = ink(track)
    dx = (WORD_W - (x1 - x0)) / 2 - x0
    base = CAP_TOP + CAP
    pen = SVGPathPen(gs, ntos=lambda v: f'{v:.1f}'.rstrip('0').rstrip('.'))
    for name, x in layout(track):
        gs[name].draw(TransformPen(pen, (k, 0, 0, -k, x + dx, base)))
    return svg(WORD_W, WORD_H, pen.getCommands())
