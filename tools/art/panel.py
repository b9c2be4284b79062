"""Panel furniture shared by the chassis and the drawer: materials, arched name plaques,
black knob wells and screws."""

import numpy as np

import lib
from lib import F

CHROME = dict(metal=1.0, tint=(0.95, 0.94, 0.92), spec=0.6, shin=60, lift=0.14)
BLACK = np.array([0.055, 0.052, 0.055], F)
GLOSS_BLACK = dict(kd=0.7, amb=0.3, spec=0.35, shin=30, refl=0.05)

# Arched plaques: the lettering arc (radius, lift) is the page's; the plaque follows it.
# name: cutout w, h, anchor x, y, body width, text radius, lift (cutout units)
PLAQUES = {
    'lg': (173, 65, 86.0, 27.0, 171, 194.0, 2.0),
    'sm': (150, 60, 74.5, 25.0, 148, 130.0, 1.2 / 0.782),
    'wide': (168, 62, 83.5, 26.0, 166, 130.0, 1.2 / 0.782),
}


def plaque_sdf(X, Y, kind, px, py, grow=0.0, corner=9.0):
    """Signed distance of a plaque whose anchor sits at (px, py)."""
    w, h, ax, ay, body, R, lift = PLAQUES[kind]
    cx, cy = px, py - lift + R
    ro = R + (ay - lift) - 2.5                      # top edge 2.5 below the cutout's top
    k = corner
    phi = np.arcsin((body / 2 - k) / (ro - k)) + k / ro     # rounded corners still reach body / 2
    lo = cy - (py - ay + h - 3.5)                   # lowest corner 3.5 above the bottom
    ri = lo / np.cos(phi)
    r = np.hypot(X - cx, Y - cy)
    ang = np.abs(np.arctan2(X - cx, cy - Y))
    d_rad = np.maximum(r - (ro - k), (ri + k) - r)
    d_ang = r * np.sin(np.clip(ang - (phi - k / ro), -1.5, 1.5))
    q = np.stack([np.maximum(d_rad, 0), np.maximum(d_ang, 0)])
    d = np.hypot(q[0], q[1]) + np.minimum(np.maximum(d_rad, d_ang), 0) - k
    return (d - grow).astype(F)


def plaque(cv, kind, px, py):
    """A black satin plaque with a softly rounded edge."""
    d = plaque_sdf(cv.X, cv.Y, kind, px, py)
    h = lib.pillow(d, 4.0, 5.0)
    tex = lib.noise(d.shape, 40, 5)[..., None] * 0.006
    col = lib.shade(cv, h, BLACK + tex, kd=0.6, amb=0.35, spec=0.12, shin=16, refl=0.05)
    cv.over(col, cv.cover(d))


def plaque_seat(cv, kind, px, py):
    """The recess in the panel that a plaque sits in."""
    d = plaque_sdf(cv.X, cv.Y, kind, px, py, grow=3.0)
    a = cv.cover(d)
    cv.darken(0.22 * a)
    cv.shadow(1 - a, 0, 2.5, 2.0, 0.35, mask=a)


def well(cv, cx, cy, r_floor, r_ring):
    """A black knob well: a rolled chrome-edged rim around a matte floor."""
    X, Y = cv.X, cv.Y
    d_out = lib.circle(X, Y, cx, cy, r_ring)
    a_out = cv.cover(d_out)
    cv.shadow(a_out, 0, 0.06 * r_ring, 0.05 * r_ring, 0.45)
    rim_w = r_ring - r_floor
    t = np.clip((r_ring - np.hypot(X - cx, Y - cy)) / rim_w, 0, 1)
    h = (rim_w * 0.55 * np.clip(np.sin(np.pi * t), 0, 1) ** 0.7).astype(F)
    rim = lib.shade(cv, h, np.array([0.09, 0.085, 0.09], F), kd=0.6, amb=0.3, spec=0.9,
                    shin=40, refl=0.12, metal=0.35, tint=(0.5, 0.5, 0.52))
    cv.over(rim, a_out)
    d_in = lib.circle(X, Y, cx, cy, r_floor)
    a_in = cv.cover(d_in)
    r = np.hypot(X - cx, Y - cy) / r_floor
    floor = np.array([0.085, 0.08, 0.082], F) * (1 + 0.2 * (1 - r ** 2))[..., None]
    cv.over(floor.astype(F), a_in)
    # a fine bright edge where the rim meets the floor, all the way round
    edge = cv.cover(np.abs(np.hypot(X - cx, Y - cy) - r_floor - 0.012 * r_floor) - 0.01 * r_floor)
    cv.over(lib.flat(X, np.array([0.5, 0.49, 0.48], F)), edge * 0.9)
    # the rim shades the top of the floor
    cv.shadow(1 - a_in, 0, 0.05 * r_floor, 0.06 * r_floor, 0.6, mask=a_in)


def screw(cv, cx, cy, r, slot_angle=0.6):
    X, Y = cv.X, cv.Y
    d = lib.circle(X, Y, cx, cy, r)
    a = cv.cover(d)
    cv.shadow(a, 0, 0.25 * r, 0.25 * r, 0.4)
    h = lib.pillow(d, 0.5 * r, r) 
    u = (X - cx) * np.cos(slot_angle) + (Y - cy) * np.sin(slot_angle)
    v = -(X - cx) * np.sin(slot_angle) + (Y - cy) * np.cos(slot_angle)
    slot = np.maximum(np.abs(v) - 0.12 * r, np.abs(u) - 0.75 * r)
    h = h - 0.25 * r * cv.cover(slot, 1.5)
    col = lib.shade(cv, h, np.zeros(3, F), **CHROME)
    cv.over(col, a)


def chrome_band(cv, d_outer, width, height=None):
    """A rolled chrome bead along the inside of an outline."""
    t = np.clip(-d_outer / width, 0, 1)
    h = ((height or width * 0.6) * np.sin(np.pi * t)).astype(F)
    col = lib.shade(cv, h, np.zeros(3, F), **CHROME)
    a = cv.cover(d_outer) * cv.cover(-d_outer - width)
    cv.over(col, a)
