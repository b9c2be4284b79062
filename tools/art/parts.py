"""The small cutouts placed by the page: plaques, the drawer well, the pull plate, the power
button, the bat toggle, the slide and the rail's push-button cap."""

import numpy as np

import lib
import panel
from lib import F

CREAM = np.array([0.93, 0.86, 0.72], F)
PINK_LAMP = np.array([1.0, 0.3, 0.56], F)


def plaque(kind):
    w, h, ax, ay = panel.PLAQUES[kind][:4]
    cv = lib.Canvas(w, h, w, h, ss=4)
    panel.plaque(cv, kind, ax, ay)
    return cv.image()


def well():
    cv = lib.Canvas(160, 161, 160, 161, ss=4)
    panel.well(cv, 79.5, 79.5, 73.0, 79.0)
    return cv.image()


def plate():
    """Satin chrome pull plate, gently crowned, with an engraved border."""
    cv = lib.Canvas(640, 152, 640, 152, ss=3)
    X, Y = cv.X, cv.Y
    d = lib.rbox(X, Y, 320, 76, 317, 73, 73)
    crown = 10 * (1 - ((Y - 76) / 76) ** 2)
    h = lib.pillow(d, 10, 18) + crown
    groove = cv.cover(np.abs(d + 12) - 1.6)
    h = h - 1.2 * groove
    col = lib.shade(cv, h, np.zeros(3, F), metal=1.0, tint=(0.9, 0.89, 0.88), spec=0.3, shin=30,
                    rough=0.25)
    brush = lib.noise(X.shape, (2, 160), 8)[..., None] * 0.025
    col = col * 0.75 + 0.28 + brush
    cv.over(col, cv.cover(d))
    return cv.image()


def snout(on, cut_w, ax, ay, body, out):
    """The power push-button: a cream bakelite snout in a chrome bezel, two lamps."""
    cut_h = 730
    cv = lib.Canvas(cut_w, cut_h, out[0], out[1], ss=3)
    X, Y = cv.X, cv.Y
    rx = body / 2
    ry = rx * 0.7
    d = lib.ellipse(X, Y, ax, ay, rx, ry)
    bez = lib.pillow(d, 26, 44)
    cv.over(lib.shade(cv, bez, np.zeros(3, F), **panel.CHROME), cv.cover(d))
    dc = lib.ellipse(X, Y, ax, ay, rx - 38, ry - 38)
    cap_a = cv.cover(dc)
    cv.shadow(1 - cap_a, 0, 8, 10, 0.5, mask=cap_a)
    u, v = (X - ax) / (rx - 38), (Y - ay) / (ry - 38)
    dome = 46 * np.clip(1 - u * u - v * v, 0, 1) ** 0.5
    hc = lib.pillow(dc, 30, 60) + dome
    lamps = [(ax + s * rx * 0.36, ay + ry * 0.04) for s in (-1, 1)]
    lrx, lry = rx * 0.13, ry * 0.27
    col = lib.flat(X, CREAM)
    col = col * (1 + lib.noise(X.shape, 60, 31)[..., None] * 0.015)
    cap = lib.shade(cv, hc, col, kd=0.7, amb=0.4, spec=0.35, shin=30, refl=0.05)
    if on:
        glow = np.zeros(X.shape, F)
        for lx, ly in lamps:
            e = lib.ellipse(X, Y, lx, ly, lrx, lry)
            glow += np.exp(-np.maximum(e, 0) / 70).astype(F)
        cap = cap + (glow[..., None] * np.array([0.28, 0.05, 0.12], F))
    cv.over(cap, cap_a)
    for lx, ly in lamps:
        e = lib.ellipse(X, Y, lx, ly, lrx + 12, lry + 12)
        ea = cv.cover(e)
        ring = lib.pillow(e, 8, 12)
        cv.over(lib.shade(cv, ring, np.zeros(3, F), **panel.CHROME) * 0.85, ea)
        el = lib.ellipse(X, Y, lx, ly, lrx, lry)
        la = cv.cover(el)
        cv.shadow(1 - la, 0, 6, 6, 0.7, mask=la)
        lu, lv = (X - lx) / lrx, (Y - ly) / lry
        rr = np.clip(lu * lu + lv * lv, 0, 1)
        lens_h = 20 * np.sqrt(1 - rr)
        if on:
            core = np.exp(-rr * 2.2)[..., None]
            lens = PINK_LAMP * (0.75 + 0.25 * core) + np.array([0.45, 0.55, 0.45], F) * core ** 3
            lit = lib.shade(cv, lens_h, lens, kd=0.0, amb=1.0, spec=0.3, shin=60, refl=0.04)
        else:
            lens = np.array([0.2, 0.05, 0.08], F) * (0.7 + 0.3 * (1 - rr))[..., None]
            lit = lib.shade(cv, lens_h, lens, kd=0.5, amb=0.5, spec=0.7, shin=60, refl=0.08)
        cv.over(lit.astype(F), la)
    return cv.image()


# Bat toggle: every layer on one 587 x 820 canvas, pivot at 50 % / 51.95 %.
TW, TH, PX, PY, WASHER = 587, 820, 293.5, 426.0, 531.0
TOGGLE_OUT = (212, 296)


def toggle_base():
    cv = lib.Canvas(TW, TH, *TOGGLE_OUT, ss=3)
    X, Y = cv.X, cv.Y
    rw = WASHER / 2
    d = lib.circle(X, Y, PX, PY, rw)
    ring = 8 * np.clip(-d / 10, 0, 1) - 3 * np.clip((-d - 30) / 60, 0, 1)
    washer = lib.shade(cv, ring.astype(F), np.zeros(3, F), metal=1.0, tint=(0.9, 0.9, 0.9),
                       spec=0.4, shin=40, rough=0.3, lift=0.2)
    cv.over(washer, cv.cover(d))
    # hex nut with chamfered corners
    hd = lib.polygon(X, Y, PX, PY, 168, 6, np.pi / 6)
    hd = np.maximum(hd, lib.circle(X, Y, PX, PY, 186))
    cv.shadow(cv.cover(hd), 0, 10, 10, 0.5)
    a = np.arctan2(Y - PY, X - PX) - np.pi / 6
    seg = np.pi / 3
    fa = np.round(a / seg) * seg + np.pi / 6
    flat = np.clip(-hd / 34, 0, 1)
    nx, ny = np.cos(fa), np.sin(fa)
    N = np.stack([nx * (1 - flat) * 0.9, -ny * (1 - flat) * 0.9, np.ones_like(X)], -1)
    N /= np.linalg.norm(N, axis=-1, keepdims=True)
    nut = lib.shade(cv, None, np.zeros(3, F), **panel.CHROME, N=N.astype(F))
    cv.over(nut, cv.cover(hd))
    # threaded bushing
    bd = lib.circle(X, Y, PX, PY, 104)
    cv.shadow(cv.cover(bd), 0, 6, 6, 0.5)
    r = np.hypot(X - PX, Y - PY)
    thread = 3 * np.sin(r / 104 * 2 * np.pi * 7) * np.clip(-bd / 8, 0, 1)
    bh = lib.pillow(bd, 14, 16) + thread
    cv.over(lib.shade(cv, bh.astype(F), np.zeros(3, F), **panel.CHROME), cv.cover(bd))
    hole = lib.circle(X, Y, PX, PY, 58)
    cv.over(lib.flat(X, np.array([0.03, 0.03, 0.03], F)), cv.cover(hole))
    return cv.image()


def toggle_lever(up):
    """The bat lever: a chrome shaft out of the pivot ball ending in a bat tip; the lower
    position leans towards the camera, so its tip reads larger."""
    cv = lib.Canvas(TW, TH, *TOGGLE_OUT, ss=3)
    X, Y = cv.X, cv.Y
    sgn = -1 if up else 1
    tip_y = PY + sgn * (325 if up else 300)
    trx, try_ = (50, 64) if up else (60, 76)
    u = Y - PY
    t = np.clip(sgn * u / abs(tip_y - PY), 0, 1)
    half = 30 + 8 * t
    shaft_d = np.maximum(np.abs(X - PX) - half, np.maximum(-sgn * u, sgn * (Y - tip_y)))
    tip_d = lib.ellipse(X, Y, PX, tip_y, trx, try_)
    ball_d = lib.circle(X, Y, PX, PY, 62)
    dd = lib.smin(lib.smin(shaft_d, tip_d, 30), ball_d, 14)
    a = cv.cover(dd)
    # height: a cylinder across the shaft, ellipsoids for ball and tip
    hs = np.sqrt(np.clip(half ** 2 - (X - PX) ** 2, 0, None))
    ht = try_ * 0.9 * np.sqrt(np.clip(1 - ((X - PX) / trx) ** 2 - ((Y - tip_y) / try_) ** 2, 0, None))
    hb = 62 * np.sqrt(np.clip(1 - ((X - PX) ** 2 + (Y - PY) ** 2) / 62 ** 2, 0, None))
    h = np.maximum(np.maximum(hs * (shaft_d <= 2), ht), hb)
    h = lib.blur_px(h.astype(F), 1.5)
    col = lib.shade(cv, h, np.zeros(3, F), **panel.CHROME)
    cv.over(col, a)
    return cv.image()


def slide_frame():
    cw, ch, ax, ay, body = 1156, 434, 578.0, 214.0, 1098.0
    cv = lib.Canvas(cw, ch, 440, 165, ss=3)
    X, Y = cv.X, cv.Y
    d = lib.rbox(X, Y, ax, ay, body / 2, 150, 96)
    h = lib.pillow(d, 16, 30)
    brush = lib.noise(X.shape, (1.5, 200), 41)[..., None] * 0.03
    col = lib.shade(cv, h, np.zeros(3, F), metal=1.0, tint=(0.88, 0.88, 0.87), spec=0.3,
                    shin=30, rough=0.3) * 0.95 + brush
    cv.over(col, cv.cover(d))
    lo, hi = ax - body * (0.5 - 0.232), ax + body * (0.768 - 0.5)
    sd = lib.rbox(X, Y, ax, ay, (hi - lo) / 2, 96, 96)
    sa = cv.cover(sd)
    cv.shadow(cv.cover(sd - 6), 0, -4, 6, 0.3)
    cv.over(lib.flat(X, np.array([0.03, 0.028, 0.03], F)), sa)
    cv.shadow(1 - sa, 0, 14, 14, 0.8, mask=sa)
    for sx in (ax - 440, ax + 440):
        panel.screw(cv, sx, ay, 34, 0.3 if sx < ax else 2.2)
    return cv.image()


def slide_thumb():
    cw, ch, ax, ay, body = 432, 356, 217.0, 175.5, 378.0
    cv = lib.Canvas(cw, ch, 160, 132, ss=4)
    X, Y = cv.X, cv.Y
    d = lib.rbox(X, Y, ax, ay, body / 2, 150, 64)
    h = lib.pillow(d, 40, 60)
    ridge_x = np.mod(X - ax + 22, 44) - 22
    ridges = 6 * np.cos(ridge_x / 22 * np.pi / 2) ** 2 * np.clip(-d / 40, 0, 1)
    h = h + ridges
    line = cv.cover(np.maximum(np.abs(X - ax) - 9, np.abs(Y - ay) - 112))
    base = lib.flat(X, np.array([0.06, 0.055, 0.06], F))
    base = base * (1 - line[..., None]) + np.array([1.0, 0.24, 0.58], F) * 0.85 * line[..., None]
    h = h + 4 * line
    col = lib.shade(cv, h.astype(F), base, kd=0.7, amb=0.3, spec=0.4, shin=30, refl=0.06)
    cv.over(col, cv.cover(d))
    return cv.image()


def button():
    """The rail's push-button: a cream dished cap in a thin dark bezel."""
    cv = lib.Canvas(165, 168, 165, 168, ss=4)
    X, Y = cv.X, cv.Y
    cx, cy, r = 82.0, 83.5, 157 / 2
    d = lib.circle(X, Y, cx, cy, r)
    bez = lib.pillow(d, 4, 4)
    cv.over(lib.shade(cv, bez, np.array([0.16, 0.14, 0.13], F), spec=0.5, shin=30), cv.cover(d))
    dc = lib.circle(X, Y, cx, cy, r - 6)
    rr = np.clip(np.hypot(X - cx, Y - cy) / (r - 6), 0, 1)
    hc = lib.pillow(dc, 10, 14) + 4 * rr ** 2    # slightly dished, for a fingertip
    cap = lib.shade(cv, hc.astype(F), CREAM * 0.98, kd=0.65, amb=0.45, spec=0.3, shin=25,
                    refl=0.05)
    cv.over(cap, cv.cover(dc))
    return cv.image()
