"""The drawer panel that slides out under the body: cream enamel with engraved ink lines,
a raised front lip and a chrome bead; its controls are placed on it by the page."""

import numpy as np

import lib
import panel
from lib import F

W, H = 1519, 556
AXIS = 759.5
CREAM = np.array([0.9, 0.835, 0.71], F)
INK = np.array([0.17, 0.145, 0.15], F)
LIP_Y = 482.0


def render(ss=2):
    cv = lib.Canvas(W, H, W, H, ss=ss)
    X, Y = cv.X, cv.Y
    d = lib.rbox(X, Y, AXIS, (H - 60) / 2 - 1, W / 2 - 1, (H + 60) / 2, 44)
    a = cv.cover(d)
    tex = (lib.noise(X.shape, (30 * ss, 300 * ss), 51) * 0.012
           + lib.grain(X.shape, 52, 0.004))[..., None]
    fall = (1.0 - 0.06 * (Y / H))[..., None]
    h = lib.pillow(d, 8, 16)
    lip_d = np.maximum(d, LIP_Y - Y)
    h = h + lib.pillow(lip_d + 2, 6, 10)
    col = lib.shade(cv, h, (CREAM + tex) * fall, kd=0.6, amb=0.48, spec=0.18, shin=40, refl=0.04)
    cv.over(col, a)
    panel.chrome_band(cv, np.maximum(d, Y - H + 3 - 20), 7)

    # engraved ink lines: a frame round the controls, and dividers between the groups
    def engrave(line_d, width=1.4, alpha=0.55):
        la = cv.cover(np.abs(line_d) - width)
        cv.over(lib.flat(X, INK), la * alpha)
        hl = cv.cover(np.abs(lib.shift(line_d, 0, 1.5 / cv.sy)) - width * 0.8)
        cv.over(lib.flat(X, np.array([1, 0.97, 0.9], F)), hl * (1 - la) * 0.35)

    frame = lib.rbox(X, Y, AXIS, 318, W / 2 - 26, 140, 26)
    engrave(frame)
    for x in (762.0, 1258.0):
        engrave(np.maximum(np.abs(X - x), np.abs(Y - 318) - 118))
    engrave(np.maximum(np.abs(Y - (LIP_Y - 6)), np.abs(X - AXIS) - (W / 2 - 12)), 1.2, 0.4)
    return cv.image()
