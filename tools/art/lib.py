"""Small procedural renderer: signed-distance shapes, height fields, a studio light and
layer compositing, all in numpy. Geometry is given in the art's cutout units; a Canvas
maps its supersampled pixels onto them and downsamples to the file size at the end."""

import numpy as np
from PIL import Image

F = np.float32

# One studio for every part: a key softbox above the camera, a little to the left,
# so the mirror-symmetric chassis keeps its symmetry once it is mirrored.
LIGHT = np.array([-0.18, 0.62, 0.76], F)
LIGHT /= np.linalg.norm(LIGHT)


class Canvas:
    """A render target covering a cutout of cut_w x cut_h units, written to out_w x out_h."""

    def __init__(self, cut_w, cut_h, out_w, out_h, ss=3):
        self.out = (out_w, out_h)
        self.W, self.H = out_w * ss, out_h * ss
        self.sx, self.sy = cut_w / self.W, cut_h / self.H
        self.px = F((self.sx + self.sy) / 2)
        x = ((np.arange(self.W, dtype=F) + 0.5) * self.sx).astype(F)
        y = ((np.arange(self.H, dtype=F) + 0.5) * self.sy).astype(F)
        self.X, self.Y = np.meshgrid(x, y)
        self.rgb = np.zeros((self.H, self.W, 3), F)
        self.a = np.zeros((self.H, self.W), F)

    # -- coverage and compositing --
    def cover(self, d, soft=1.0):
        """Antialiased coverage of a shape from its signed distance (negative inside)."""
        return np.clip(0.5 - d / (self.px * soft), 0, 1).astype(F)

    def over(self, rgb, a):
        a = a[..., None] if a.ndim == 2 else a
        self.rgb = rgb * a + self.rgb * (1 - a)
        self.a = a[..., 0] + self.a * (1 - a[..., 0])

    def darken(self, amount, mask=None):
        """Multiplies what is drawn so far by (1 - amount): cast shadows and occlusion."""
        k = 1 - np.clip(amount, 0, 1)
        if mask is not None:
            k = 1 - (1 - k) * mask
        self.rgb *= k[..., None]

    def shadow(self, a, dx=0.0, dy=0.0, blur=4.0, strength=0.5, mask=None):
        """Soft shadow of a coverage map, offset in cutout units, onto what is drawn so far."""
        s = shift(a, dx / self.sx, dy / self.sy)
        s = blur_px(s, blur / self.px)
        self.darken(s * strength, mask)

    def blur(self, a, radius):
        return blur_px(a, radius / self.px)

    def normals(self, h):
        gy, gx = np.gradient(h, self.sy, self.sx)
        n = np.stack([-gx, gy, np.ones_like(h)], -1)
        return n / np.linalg.norm(n, axis=-1, keepdims=True)

    # -- output --
    def image(self):
        ss = self.W // self.out[0]
        a = self.a
        prem = self.rgb * a[..., None]
        H, W = self.out[1], self.out[0]
        prem = prem.reshape(H, ss, W, ss, 3).mean((1, 3))
        a = a.reshape(H, ss, W, ss).mean((1, 3))
        rgb = np.where(a[..., None] > 1e-4, prem / np.maximum(a[..., None], 1e-4), 0)
        out = np.dstack([np.clip(rgb, 0, 1), np.clip(a, 0, 1)])
        return Image.fromarray((out * 255 + 0.5).astype(np.uint8), 'RGBA')

    def mirror(self, axis):
        """Makes the picture exactly mirror-symmetric about x = axis (cutout units): the
        left half is kept and reflected; column j pairs with column m - 1 - j."""
        m = int(round(2 * axis / self.sx))
        dst = np.arange((m + 1) // 2, min(self.W, m))
        self.rgb[:, dst] = self.rgb[:, m - 1 - dst]
        self.a[:, dst] = self.a[:, m - 1 - dst]
        self.rgb[:, m:] = 0
        self.a[:, m:] = 0


def flat(X, rgb):
    """A uniform colour over the grid of X."""
    return np.broadcast_to(np.asarray(rgb, F), X.shape + (3,)).copy()


def save_webp(img, path, quality=84):
    img.save(path, 'WEBP', quality=quality, method=6)


# -- blurs and shifts --

def _box(a, r, axis):
    if r < 1:
        return a
    n = a.shape[axis]
    c = np.cumsum(np.pad(a, [(r + 1, r) if i == axis else (0, 0) for i in range(a.ndim)],
                         mode='edge'), axis=axis, dtype=np.float64)
    hi = np.take(c, np.arange(2 * r + 1, 2 * r + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return ((hi - lo) / (2 * r + 1)).astype(F)


def blur_px(a, radius):
    """Approximate gaussian of the given radius (about one sigma) in pixels: three box passes."""
    r = int(round(radius * 0.8))
    for _ in range(3):
        a = _box(_box(a, r, 0), r, 1)
    return a


def shift(a, dx, dy):
    ix, iy = int(round(dx)), int(round(dy))
    out = np.zeros_like(a)
    H, W = a.shape
    ys, yd = (slice(0, H - iy), slice(iy, H)) if iy >= 0 else (slice(-iy, H), slice(0, H + iy))
    xs, xd = (slice(0, W - ix), slice(ix, W)) if ix >= 0 else (slice(-ix, W), slice(0, W + ix))
    out[yd, xd] = a[ys, xs]
    return out


# -- signed distances (negative inside) --

def circle(X, Y, cx, cy, r):
    return np.hypot(X - cx, Y - cy) - r


def ellipse(X, Y, cx, cy, rx, ry):
    # Good enough distance near the outline for antialiasing and bevel profiles.
    u, v = (X - cx) / rx, (Y - cy) / ry
    k = np.hypot(u, v)
    g = np.hypot(u / rx, v / ry)
    return ((k - 1) * k / np.maximum(g, 1e-6)).astype(F)


def rbox(X, Y, cx, cy, hw, hh, r):
    qx = np.abs(X - cx) - (hw - r)
    qy = np.abs(Y - cy) - (hh - r)
    return (np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
            + np.minimum(np.maximum(qx, qy), 0) - r)


def polygon(X, Y, cx, cy, r, n, rot=0.0):
    """Regular n-gon with inner radius r (distance to the flats)."""
    a = np.arctan2(Y - cy, X - cx) - rot
    seg = 2 * np.pi / n
    a = np.mod(a + seg / 2, seg) - seg / 2
    return np.hypot(X - cx, Y - cy) * np.cos(a) - r


def segment(X, Y, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    t = np.clip(((X - x0) * dx + (Y - y0) * dy) / (dx * dx + dy * dy), 0, 1)
    return np.hypot(X - x0 - t * dx, Y - y0 - t * dy)


def union(*ds):
    return np.minimum.reduce(ds)


def smin(a, b, k):
    h = np.clip(0.5 + 0.5 * (b - a) / k, 0, 1)
    return b * (1 - h) + a * h - k * h * (1 - h)


# -- height profiles --

def pillow(d, height, bevel):
    """A slab whose edge rounds over a quarter circle of the given width."""
    t = np.clip(-d / bevel, 0, 1)
    return (height * np.sqrt(1 - (1 - t) ** 2)).astype(F)


def chamfer(d, height, width):
    return (height * np.clip(-d / width, 0, 1)).astype(F)


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0, 1)
    return t * t * (3 - 2 * t)


# -- light --

def envmap(R, warm=(1.0, 0.93, 0.86)):
    """A studio seen in reflection: a bright softbox overhead, a dark band at the horizon,
    a warm dim floor; R is the reflected view ray (x right, y up, z to the camera)."""
    ry, rx = R[..., 1], R[..., 0]
    v = np.interp(ry, [-1, -0.55, -0.25, -0.1, 0.0, 0.15, 0.4, 0.7, 1],
                  [0.10, 0.16, 0.24, 0.12, 0.45, 0.62, 0.9, 1.0, 0.95]).astype(F)
    box = smoothstep(0.9, 0.45, np.abs(rx + 0.12)) * smoothstep(0.3, 0.55, ry)
    v = v * (0.72 + 0.28 * box)
    floor = np.clip(-ry * 3, 0, 1)[..., None]
    col = v[..., None] * (1 - floor * (1 - np.array(warm, F)))
    return col.astype(F)


def shade(cv, h, base, *, kd=0.75, amb=0.32, spec=0.35, shin=40.0, refl=0.06, metal=0.0,
          tint=(1, 1, 1), rough=0.0, lift=0.0, N=None):
    """Colour of a surface with height field h and base colour (H,W,3 or 3): diffuse plus a
    glossy coat that reflects the studio; metal > 0 blends towards a mirror, whose darkest
    reflections lift raises (polished nickel rather than black chrome)."""
    if N is None:
        N = cv.normals(h)
    base = np.asarray(base, F)
    ndl = np.clip(N @ LIGHT, 0, 1)
    Hv = LIGHT + np.array([0, 0, 1], F)
    Hv /= np.linalg.norm(Hv)
    nh = np.clip(N @ Hv, 0, 1)
    nz = N[..., 2]
    R = np.stack([2 * nz * N[..., 0], 2 * nz * N[..., 1], 2 * nz * nz - 1], -1)
    env = envmap(R)
    if rough:
        env = env * (1 - rough) + rough * env.mean((0, 1))
    fres = refl + (1 - refl) * (1 - nz) ** 5
    diffuse = base * (amb + kd * ndl)[..., None]
    hi = (spec * nh ** shin)[..., None]
    dielectric = diffuse * (1 - fres[..., None]) + env * fres[..., None] + hi
    mirror = (env * (1 - lift) + lift) * np.asarray(tint, F) + hi
    return (dielectric * (1 - metal) + mirror * metal).astype(F)


def noise(shape, scale, seed):
    """Smooth value noise in -1..1 from a seeded random grid scaled up bicubically; scale is
    the feature size in pixels, or (y, x) for stretched noise."""
    rng = np.random.default_rng(seed)
    H, W = shape
    sy, sx = scale if isinstance(scale, tuple) else (scale, scale)
    gh, gw = max(2, int(H / sy) + 2), max(2, int(W / sx) + 2)
    g = rng.standard_normal((gh, gw)).astype(F)
    img = Image.fromarray(g, 'F').resize((W, H), Image.BICUBIC)
    n = np.asarray(img, F)
    return n / (np.abs(n).max() + 1e-6)


def grain(shape, seed, amount):
    rng = np.random.default_rng(seed)
    return (rng.standard_normal(shape) * amount).astype(F)
