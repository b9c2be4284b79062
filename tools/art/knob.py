"""The black knurled knob: its rotating material and fixed light for the lit renderer, and
the pointer-fin style selector photographed at its five detents."""

import numpy as np
from PIL import Image

import lib
from lib import F

KNOB_FRAC = 0.9866      # knurl-tip diameter / image square, as the page sizes the rotor
TEETH = 60
CAP = 0.765             # top cap radius / knurl-tip radius
BLACK = np.array([0.2, 0.2, 0.21], F)


def _tooth(theta, teeth):
    """0 at a knurl tip, 1 in a valley."""
    t = np.mod(theta * teeth / (2 * np.pi), 1.0)
    return (np.abs(t - 0.5) * 2).astype(F) * -1 + 1


def _knob_shape(r, R):
    """Height of the smooth knob (without knurls): domed cap, rounded bevel, flared skirt."""
    cap = CAP * R
    dome = 0.14 * R * (1 - (r / cap) ** 2)
    top = 0.42 * R + np.where(r < cap, dome, 0)
    # bevel rolls the cap edge over into the skirt
    bev = lib.smoothstep(cap - 0.05 * R, cap + 0.035 * R, r)
    skirt = 0.34 * R - (r - cap) / (R - cap) * 0.3 * R
    return (top * (1 - bev) + np.minimum(skirt, top) * bev).astype(F)


def knob_maps(size=400):
    """Albedo (RGBA) and light (grey, byte = gain x 100) for the lit renderer."""
    cv = lib.Canvas(size, size, size, size, ss=2)
    c = size / 2
    R = KNOB_FRAC * size / 2
    X, Y = cv.X - c, cv.Y - c
    r = np.hypot(X, Y).astype(F)
    th = np.arctan2(Y, X).astype(F)
    tooth = _tooth(th, TEETH)
    depth = 0.016 * R
    edge = R - depth * tooth
    alpha = cv.cover(r - edge)
    cap = CAP * R

    # Material that turns: concentric brushing on the cap, a bright rolled edge, ridged
    # knurls whose crests catch light wherever they are.
    brush = lib.noise((1, 4096), 6, 11)[0]
    ring = np.interp(r / R * 4095, np.arange(4096), brush).astype(F)
    albedo = np.empty(r.shape, F)
    albedo[:] = 0.12 + 0.01 * ring
    bev = lib.smoothstep(cap - 0.05 * R, cap - 0.015 * R, r) * (1 - lib.smoothstep(cap + 0.01 * R, cap + 0.05 * R, r))
    albedo += 0.26 * bev
    skirt = lib.smoothstep(cap + 0.03 * R, cap + 0.07 * R, r)
    crest = (1 - tooth) ** 2
    albedo = albedo * (1 - skirt) + skirt * (0.1 + 0.22 * crest)
    cv.over(albedo[..., None] * np.array([1.0, 0.98, 1.0], F), alpha)
    albedo_img = cv.image()

    # Fixed light from the smooth shape: the studio does not turn with the knob. The gain
    # holds the diffuse falloff and a soft highlight of the overhead softbox.
    N = cv.normals(_knob_shape(r, R))
    ndl = np.clip(N @ lib.LIGHT, 0, 1)
    Hv = lib.LIGHT + np.array([0, 0, 1], F)
    Hv /= np.linalg.norm(Hv)
    nh = np.clip(N @ Hv, 0, 1)
    gain = 0.3 + 0.85 * ndl + 2.4 * nh ** 30 + 0.7 * nh ** 8
    # the knurl band stands almost upright: it sees less of the softbox
    gain *= 1 - 0.2 * skirt
    gain = np.where(r < R + 2, gain, 1.0)
    gain = gain.reshape(size, 2, size, 2).mean((1, 3))
    light = np.clip(np.round(gain * 100), 0, 255).astype(np.uint8)
    return albedo_img, Image.fromarray(light, 'L')


def lit_preview(albedo, light, deg):
    """What the page's lit renderer makes of the two maps at an angle (for review)."""
    a = np.asarray(albedo.rotate(-deg, Image.BILINEAR), F) / 255
    g = np.asarray(light, F) / 100
    rgb = np.clip(a[..., :3] * g[..., None], 0, 1)
    return Image.fromarray((np.dstack([rgb, a[..., 3]]) * 255 + 0.5).astype(np.uint8), 'RGBA')


# Style photos: cutout w, h, anchor, skirt body width, fin angle (clockwise from up).
STYLE = [
    (552, 562, 275.0, 280.5, 491.4, -43.2, (354, 360)),
    (552, 670, 274.4, 343.8, 495.0, -20.7, (297, 360)),
    (538, 718, 267.6, 371.6, 483.4, 0.5, (270, 360)),
    (546, 670, 271.3, 343.8, 490.4, 20.6, (293, 360)),
    (552, 546, 275.4, 272.1, 492.2, 47.5, (360, 356)),
]
FIN_TIP = 1.3   # the fin reaches past the skirt towards the ticks
PINK = np.array([1.0, 0.24, 0.58], F)
FIN = np.array([0.92, 0.85, 0.71], F)     # cream bakelite, like the power button


def style_photo(i):
    w, h, ax, ay, body, fin, out = STYLE[i]
    cv = lib.Canvas(w, h, out[0], out[1], ss=3)
    R = body / 2
    X, Y = cv.X - ax, cv.Y - ay
    phi = np.radians(fin)
    d = np.array([np.sin(phi), -np.cos(phi)])
    u = X * d[0] + Y * d[1]          # along the fin, towards its tip
    v = X * np.cos(phi) + Y * np.sin(phi)   # across it
    r = np.hypot(X, Y).astype(F)
    th = np.arctan2(Y, X).astype(F)

    # knurled skirt with real relief, as on the big knobs
    tooth = _tooth(th - phi, 48)
    edge = R - 0.026 * R * tooth
    skirt_a = cv.cover(r - edge)
    hk = _knob_shape(r, R) - 0.018 * R * tooth * lib.smoothstep(CAP * R, CAP * R + 0.05 * R, r)
    base = np.broadcast_to(BLACK * 0.7, hk.shape + (3,))
    col = lib.shade(cv, hk, base, kd=0.9, amb=0.3, spec=0.4, shin=30, refl=0.07)
    cv.over(col, skirt_a)

    # the fin: a tapered bar, round at the back, pointed at the tip
    back, tip = -0.62 * R, FIN_TIP * R
    t = np.clip((u - back) / (tip - back), 0, 1)
    half = 0.25 * R * (1 - t ** 1.6) + 0.03 * R
    fin_d = np.maximum(np.abs(v) - half, np.maximum(u - tip, back - u))
    fin_d = lib.smin(fin_d, lib.circle(u, v, back + 0.24 * R, 0, 0.26 * R), 0.05 * R)
    fin_a = cv.cover(fin_d)
    cv.shadow(fin_a, 0, 0.05 * R, 0.04 * R, 0.6)
    top = 0.62 * R - 0.12 * R * np.clip((u - 0.4 * R) / (0.85 * R), 0, 1)
    hf = top - 0.1 * R + lib.pillow(fin_d, 0.1 * R, 0.12 * R)
    # an engraved pink line runs up the fin's spine
    line = cv.cover(np.maximum(np.abs(v) - 0.022 * R, np.maximum(u - 1.1 * R, 0.12 * R - u)))
    hf = hf - 0.006 * R * line
    base = FIN[None, None, :] * (1 - line[..., None]) + PINK * 0.85 * line[..., None]
    col = lib.shade(cv, hf, base, kd=0.75, amb=0.38, spec=0.35, shin=30, refl=0.05)
    cv.over(col, fin_a)
    return cv.image()
