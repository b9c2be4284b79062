"""The unit's body, drawn at body scale: enamel chassis under a chrome-edged header arch,
five knob wells, plaque seats, the grille behind the power button and the drawer mouth.
Everything is mirror-symmetric about the knob row's axis."""

import numpy as np

import lib
import panel
from lib import F

W, H = 1536, 1024
AXIS = 767.0
PITCH = 233.5
WELLS = [AXIS + k * PITCH for k in (-2, -1, 0, 1, 2)]
WELL_Y, PLAQUE_Y = 588.5, 450.0
WELL_FLOOR, WELL_RING = 99.0, 108.0
LEFT, RIGHT, BOTTOM = 53.0, 1481.0, 944.0
ARCH_TOP, ARCH_SIDE = 66.0, 196.0
GRILLE = (AXIS, 780.0, 322.0, 62.0)       # centre x, y, half width, half height
POCKET = (AXIS, 878.0, 137.0, 36.0)       # the recess the "More" plate rests in
MOUTH_Y = 928.0

ENAMEL = np.array([0.74, 0.37, 0.2], F)


def arch_circle():
    half = AXIS - LEFT
    sag = ARCH_SIDE - ARCH_TOP
    R = (half * half + sag * sag) / (2 * sag)
    return AXIS, ARCH_TOP + R, R


def outline(X, Y):
    cx, cy, R = arch_circle()
    top = lib.circle(X, Y, cx, cy, R)
    box = lib.rbox(X, Y, AXIS, (BOTTOM + 0) / 2, (RIGHT - LEFT) / 2, BOTTOM / 2, 58)
    return -lib.smin(-top, -box, 46)


def render(ss=2):
    cv = lib.Canvas(W, H, W, H, ss=ss)
    X, Y = cv.X, cv.Y
    d = outline(X, Y)
    body = cv.cover(d)

    # the unit's own shadow on the backdrop, and its feet
    sh = cv.blur(lib.shift(body, 0, 16 / cv.sy), 14)
    cv.over(np.zeros(X.shape + (3,), F), sh * 0.75)
    for fx in (128.0, 2 * AXIS - 128.0):
        fd = lib.rbox(X, Y, fx, BOTTOM + 4, 40, 14, 8)
        fh = lib.pillow(fd, 6, 8)
        cv.over(lib.shade(cv, fh, np.array([0.05, 0.045, 0.045], F), spec=0.1, refl=0.03),
                cv.cover(fd))

    # enamel with a faint brindle: long warm streaks under a clear coat
    streak = (lib.noise(X.shape, (260 * ss, 7 * ss), 21) * 0.6
              + lib.noise(X.shape, (90 * ss, 30 * ss), 22) * 0.4)
    base = ENAMEL * (1 + 0.06 * streak[..., None])
    light_fall = (1.06 - 0.16 * (Y / H) ** 1.4 - 0.05 * ((X - AXIS) / 714) ** 4).astype(F)
    base = base * light_fall[..., None] + lib.grain(X.shape, 4, 0.006)[..., None]
    h = lib.pillow(d + 10, 10, 26)
    cv.over(lib.shade(cv, h, base, kd=0.6, amb=0.45, spec=0.25, shin=50, refl=0.05), body)
    panel.chrome_band(cv, d, 11)

    # header arch: a recessed black band under the arched top, with chrome pinstripes
    acx, acy, R = arch_circle()
    ra = np.hypot(X - acx, Y - acy)
    # the lower edge is a flatter arc, so the band thins towards the flanks
    lcx, lcy, lR = AXIS, 204.0 + 3400.0, 3400.0
    rl = np.hypot(X - lcx, Y - lcy)
    band_d = np.maximum(ra - (R - 22), lR - rl)
    band_d = np.maximum(band_d, d + 14)
    band = cv.cover(band_d)
    hb = lib.pillow(band_d, 6, 10)
    bcol = lib.shade(cv, hb, np.array([0.05, 0.045, 0.05], F), kd=0.6, amb=0.3, spec=0.25,
                     shin=30, refl=0.05)
    cv.over(bcol, band)
    cv.shadow(1 - band, 0, 4, 4, 0.55, mask=band)
    chrome_flat = lib.shade(cv, np.zeros_like(ra), np.zeros(3, F), **panel.CHROME) * 0.9
    for line_d in (np.abs(ra - (R - 28)) - 1.2, np.abs(rl - (lR - 6)) - 1.2):
        line = cv.cover(line_d) * cv.cover(d + 22)
        cv.over(chrome_flat, line * 0.85)

    # plaque seats and wells of the main row
    for x in WELLS:
        panel.plaque_seat(cv, 'lg', x, PLAQUE_Y)
        panel.well(cv, x, WELL_Y, WELL_FLOOR, WELL_RING)

    # grille: chrome louvres in a black stadium behind the power button
    gx, gy, ghw, ghh = GRILLE
    gd = lib.rbox(X, Y, gx, gy, ghw, ghh, ghh)
    cv.shadow(cv.cover(gd - 4), 0, 3, 4, 0.4)
    cv.over(lib.flat(X, np.array([0.03, 0.028, 0.03], F)), cv.cover(gd))
    inner = cv.cover(gd + 10)
    pitch = 14.0
    k = np.round((Y - gy) / pitch)
    off = (Y - gy) - k * pitch
    slat_d = np.maximum(np.abs(off) - 4.2, gd + 16)
    ts = np.clip(off / 4.2, -1, 1)
    hs = (4.2 * np.sqrt(np.clip(1 - ts * ts, 0, 1))).astype(F)
    slat = lib.shade(cv, hs, np.zeros(3, F), **panel.CHROME) * 0.72
    sa = cv.cover(slat_d) * inner
    cv.shadow(sa, 0, 3, 2.5, 0.7, mask=inner)
    cv.over(slat, sa)
    cv.shadow(1 - cv.cover(gd + 4), 0, 5, 6, 0.6, mask=cv.cover(gd))
    panel.chrome_band(cv, gd, 9)

    # the plate's pocket and the slot the drawer runs out of
    px, py, phw, phh = POCKET
    pd = lib.rbox(X, Y, px, py, phw, phh, phh)
    pa = cv.cover(pd)
    cv.darken(0.2 * pa)
    cv.shadow(1 - pa, 0, 4, 4, 0.4, mask=pa)
    md = lib.rbox(X, Y, AXIS, MOUTH_Y, 606, 5.5, 5.5)
    ma = cv.cover(md)
    cv.over(lib.flat(X, np.array([0.02, 0.018, 0.02], F)), ma)
    lip = cv.cover(lib.rbox(X, Y, AXIS, MOUTH_Y + 7.5, 606, 1.2, 1.2))
    cv.over(lib.flat(X, np.array([0.95, 0.7, 0.55], F)), lip * 0.35)

    # corner screws
    for sx_, sy_ in ((98.0, 262.0), (98.0, 896.0)):
        panel.screw(cv, sx_, sy_, 11)

    cv.mirror(AXIS)
    return cv.image()
