"""The top rail: a black pill-shaped bar with a chrome edge, a smoked-glass display in its
middle and sockets for the push-button caps, mirror-symmetric about its axis."""

import numpy as np

import lib
import panel
from lib import F

W, H = 1485, 113
AXIS = 742.5
FACE = 56.0
GLASS = (433, 24, 1052, 87)
SCALE, CX, INNER, PITCH = 0.8, 767.0, 408.0, 62.0
# button centres in rail pixels (stage x -> rail x)
BUTTONS = [AXIS + (CX + s * INNER + (k - 1) * PITCH - CX) / SCALE
           for s in (-1, 1) for k in range(3)]


def render(ss=3):
    cv = lib.Canvas(W, H, W, H, ss=ss)
    X, Y = cv.X, cv.Y
    d = lib.rbox(X, Y, AXIS, 56.5, AXIS - 2, 52, 52)
    h = lib.pillow(d, 10, 18)
    base = np.array([0.06, 0.055, 0.06], F) * (1 + lib.noise(X.shape, (4, 200), 61) * 0.04)[..., None]
    cv.over(lib.shade(cv, h, base, kd=0.6, amb=0.3, spec=0.3, shin=30, refl=0.05), cv.cover(d))
    panel.chrome_band(cv, d, 6)

    x0, y0, x1, y1 = GLASS
    gd = lib.rbox(X, Y, (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2, 16)
    panel.chrome_band(cv, gd - 4, 4)
    ga = cv.cover(gd)
    glass = lib.flat(X, np.array([0.035, 0.03, 0.034], F))
    # a soft reflection across the top of the glass
    t = np.clip((Y - y0) / (y1 - y0), 0, 1)
    sheen = (0.07 * np.exp(-((t - 0.12) / 0.16) ** 2) * (1 - 0.5 * np.abs(X - AXIS) / 310))
    glass += sheen[..., None].astype(F)
    cv.over(glass, ga)
    cv.shadow(1 - ga, 0, 3, 4, 0.8, mask=ga)

    for bx in BUTTONS:
        sd = lib.circle(X, Y, bx, FACE, 31)
        sa = cv.cover(sd)
        cv.over(lib.flat(X, np.array([0.02, 0.02, 0.022], F)), sa)
        cv.shadow(1 - sa, 0, 3, 3, 0.7, mask=sa)
        panel.chrome_band(cv, sd - 2.5, 2.5)
    cv.mirror(AXIS)
    return cv.image()
