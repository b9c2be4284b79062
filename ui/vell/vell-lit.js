// Lit rotor: a knob whose material (knurls, brushing) turns with the value while its lighting
// stays fixed. The colour image is rotated per pixel and multiplied by a fixed gain map
// (a grey image whose byte is gain × 100).
const MAX_SIZE = 512;

const pairs = new Map();    // base → promise of [albedo, light] images
const scaled = new Map();   // base and size → promise of { albedo RGBA bytes, gain per pixel }

function loadImage(src) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`vell-lit: cannot load ${src}`));
    img.src = src;
  });
}

function imagePair(base) {
  if (!pairs.has(base)) pairs.set(base, Promise.all([loadImage(`${base}-albedo.webp`), loadImage(`${base}-light.png`)]));
  return pairs.get(base);
}

function pixels(img, n) {
  const c = document.createElement("canvas");
  c.width = c.height = n;
  const g = c.getContext("2d", { willReadFrequently: true });
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = "high";
  g.drawImage(img, 0, 0, n, n);
  return g.getImageData(0, 0, n, n).data;
}

function scaledPair(base, n) {
  const key = `${base}\n${n}`;
  if (!scaled.has(key)) {
    scaled.set(key, imagePair(base).then(([albedo, light]) => {
      const A = pixels(albedo, n);
      const L = pixels(light, n);
      const G = new Float32Array(n * n);
      for (let i = 0; i < G.length; i++) G[i] = L[4 * i] * 0.01;
      return { A, G };
    }));
  }
  return scaled.get(key);
}

// The albedo turned by deg degrees (clockwise on screen) about the centre, bilinearly sampled,
// each colour times the output pixel's own gain; alpha carries no gain.
function render(out, A, G, n, deg) {
  const c = (n - 1) / 2;
  const t = (-deg * Math.PI) / 180;
  const cos = Math.cos(t), sin = Math.sin(t);
  const last = n - 2;
  for (let y = 0, o = 0; y < n; y++) {
    const dy = y - c;
    for (let x = 0; x < n; x++, o += 4) {
      const dx = x - c;
      const sx = c + dx * cos - dy * sin;
      const sy = c + dx * sin + dy * cos;
      const x0 = Math.floor(sx), y0 = Math.floor(sy);
      if (x0 < 0 || x0 > last || y0 < 0 || y0 > last) {
        out[o] = out[o + 1] = out[o + 2] = out[o + 3] = 0;
        continue;
      }
      const fx = sx - x0, fy = sy - y0;
      const w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
      const p00 = 4 * (y0 * n + x0), p10 = p00 + 4, p01 = p00 + 4 * n, p11 = p01 + 4;
      const gain = G[y * n + x];
      for (let k = 0; k < 3; k++) {
        const v = (A[p00 + k] * w00 + A[p10 + k] * w10 + A[p01 + k] * w01 + A[p11 + k] * w11) * gain;
        out[o + k] = Math.round(v);
      }
      out[o + 3] = Math.round(A[p00 + 3] * w00 + A[p10 + 3] * w10 + A[p01 + 3] * w01 + A[p11 + 3] * w11);
    }
  }
}

export function litRotor(parent, base, { cx, cy, size, cls = "", density = 2 }) {
  const n = Math.min(MAX_SIZE, Math.ceil(size * density));
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = n;
  canvas.className = cls ? `lit ${cls}` : "lit";
  Object.assign(canvas.style, {
    position: "absolute", left: `${cx - size / 2}px`, top: `${cy - size / 2}px`,
    width: `${size}px`, height: `${size}px`, pointerEvents: "none",
  });
  parent.appendChild(canvas);

  return scaledPair(base, n).then(({ A, G }) => {
    const g = canvas.getContext("2d");
    const image = g.createImageData(n, n);
    let angle = 0, drawn = null, frame = 0;
    const paint = () => {
      frame = 0;
      if (angle === drawn) return;
      drawn = angle;
      render(image.data, A, G, n, angle);
      g.putImageData(image, 0, 0);
    };
    paint();
    return {
      el: canvas,
      set(deg) {
        angle = deg;
        if (!frame) frame = requestAnimationFrame(paint);
      },
    };
  });
}
