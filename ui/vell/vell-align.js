// Alignment and symmetry overlay for the stage (development aid, loaded with "?align"): finds the
// placed parts, measures mirror axes in the art, and shows near misses, mirror pairs, parts just
// off an axis, uneven rhythm and mirrored columns. G toggles the layer, R prints the report.
// window.VELL_ALIGN (optional): { art: [{ sel, bands: [[y0, y1], ...] }], axes: [x, ...], skip: [sel, ...] }.

const NS = "http://www.w3.org/2000/svg";
const TOL = 0.75;                    // px: closer than this counts as aligned
const NEAR_MISS = 8, NEAR_MISS_OTHER = 4;
const MIRROR_SIZE = 0.2, MIRROR_MAX = 40;
const AXIS_NEAR = 12;
const RHYTHM_GROUP = 6, RHYTHM_SPLIT = 1.6, RHYTHM_UNEVEN = 1.5;
const COLUMN_GROUP = 2, COLUMN_MATCH = 30;
const ALPHA_MIN = 40;
const REDRAW_MS = 300;
const GRID = 16;

const PART_SEL = "img, label, legend, .plaque, .legend, .label, .ticks, .more-label, [data-align]";
const SKIP_SEL = [
  "#stage", "#topbar", "#body", "#controls", "#drawer", "#tray-controls",
  ".hit", ".knob", ".rot", ".pointer", ".knob-img", ".lit", ".chassis", "script", "style",
  ".vell-align", ".vell-tip",
];
const STATE_CLASSES = new Set(["on", "off", "hover", "active", "live", "show", "below", "pressed", "flash", "hide", "b"]);

const config = () => window.VELL_ALIGN || {};
const stageElement = () => document.querySelector("#stage") || document.body;

let layer = null;
let shown = true;
let last = null;

// ---------------------------------------------------------------------------------------------
// Geometry in stage pixels

function stageFrame(stage) {
  const r = stage.getBoundingClientRect();
  const k = stage.offsetWidth ? r.width / stage.offsetWidth : 1;
  return { left: r.left, top: r.top, k: k || 1, w: stage.offsetWidth, h: stage.offsetHeight };
}

function toStage(frame, r) {
  return { x: (r.left - frame.left) / frame.k, y: (r.top - frame.top) / frame.k,
           w: r.width / frame.k, h: r.height / frame.k };
}

function intersect(a, b) {
  const x0 = Math.max(a.x, b.x), y0 = Math.max(a.y, b.y);
  const x1 = Math.min(a.x + a.w, b.x + b.w), y1 = Math.min(a.y + a.h, b.y + b.h);
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, w: x1 - x0, h: y1 - y0 } : null;
}

// Pixels of an image at its natural size (at most 2048 on a side), cached per source.
const pixelCache = new Map();
function pixels(img) {
  const src = img.currentSrc || img.src;
  if (pixelCache.has(src)) return pixelCache.get(src);
  let result = null;
  const nw = img.naturalWidth, nh = img.naturalHeight;
  if (img.complete && nw && nh) {
    const f = Math.min(1, 2048 / Math.max(nw, nh));
    const w = Math.max(1, Math.round(nw * f)), h = Math.max(1, Math.round(nh * f));
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext("2d", { willReadFrequently: true });
    try {
      g.drawImage(img, 0, 0, w, h);
      result = { w, h, f, data: g.getImageData(0, 0, w, h).data };
    } catch {
      result = null;
    }
  }
  pixelCache.set(src, result);
  return result;
}

// The part of an image whose alpha exceeds ALPHA_MIN, as fractions of the image.
const alphaCache = new Map();
function alphaBox(img) {
  const src = img.currentSrc || img.src;
  if (alphaCache.has(src)) return alphaCache.get(src);
  const px = pixels(img);
  let box = null;
  if (px) {
    let x0 = px.w, y0 = px.h, x1 = -1, y1 = -1;
    for (let y = 0; y < px.h; y++) {
      for (let x = 0; x < px.w; x++) {
        if (px.data[(y * px.w + x) * 4 + 3] > ALPHA_MIN) {
          if (x < x0) x0 = x;
          if (x > x1) x1 = x;
          if (y < y0) y0 = y;
          if (y > y1) y1 = y;
        }
      }
    }
    if (x1 >= 0) box = { x0: x0 / px.w, y0: y0 / px.h, x1: (x1 + 1) / px.w, y1: (y1 + 1) / px.h };
  }
  alphaCache.set(src, box);
  return box;
}

// ---------------------------------------------------------------------------------------------
// Parts

function skipSelector() {
  return [...SKIP_SEL, ...(config().skip || [])].join(", ");
}

function visible(el) {
  if (el.checkVisibility && !el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) return false;
  if (el instanceof HTMLImageElement && !(el.complete && el.naturalWidth > 0)) return false;
  return true;
}

function describe(el) {
  let name = el.tagName.toLowerCase();
  if (el.id) name += "#" + el.id;
  const classes = [...el.classList].filter((c) => !STATE_CLASSES.has(c));
  if (classes.length) name += "." + classes.join(".");
  if (el instanceof HTMLImageElement) {
    name += " " + (el.getAttribute("src") || "").split("/").pop();
  } else {
    const text = (el.textContent || "").trim().replace(/\s+/g, " ");
    if (text) name += ` "${text.length > 24 ? text.slice(0, 24) + "…" : text}"`;
  }
  return name;
}

function kindOf(el) {
  const classes = [...el.classList].filter((c) => !STATE_CLASSES.has(c)).sort().join(".");
  const src = el instanceof HTMLImageElement ? (el.getAttribute("src") || "") : "";
  return `${el.tagName}.${classes}|${src}`;
}

function clipBoxes(el, stage, frame) {
  const clips = [];
  for (let a = el.parentElement; a && a !== stage.parentElement; a = a.parentElement) {
    const cs = getComputedStyle(a);
    if (a === stage || cs.overflowX !== "visible" || cs.overflowY !== "visible") {
      clips.push(toStage(frame, a.getBoundingClientRect()));
    }
    if (a === stage) break;
  }
  return clips;
}

function collectParts(stage, frame) {
  const skip = skipSelector();
  const parts = [];
  for (const el of stage.querySelectorAll(PART_SEL)) {
    if (el.matches(skip) || el.closest(".vell-align, .vell-tip")) continue;
    if (el.querySelector(PART_SEL)) continue;             // a container, not a part
    if (!visible(el)) continue;
    let box = toStage(frame, el.getBoundingClientRect());
    if (!(box.w > 0 && box.h > 0)) continue;
    if (el instanceof HTMLImageElement) {
      const a = alphaBox(el);
      if (!a) continue;
      box = { x: box.x + a.x0 * box.w, y: box.y + a.y0 * box.h, w: (a.x1 - a.x0) * box.w, h: (a.y1 - a.y0) * box.h };
    }
    for (const clip of clipBoxes(el, stage, frame)) {
      box = box && intersect(box, clip);
    }
    if (!box) continue;
    const dcx = parseFloat(el.dataset.cx), dcy = parseFloat(el.dataset.cy);
    parts.push({
      el,
      name: describe(el),
      kind: kindOf(el),
      x: box.x, y: box.y, w: box.w, h: box.h,
      cx: Number.isFinite(dcx) ? dcx : box.x + box.w / 2,
      cy: Number.isFinite(dcy) ? dcy : box.y + box.h / 2,
    });
  }
  return parts;
}

// ---------------------------------------------------------------------------------------------
// Axes

// The vertical mirror axis of rows y0..y1 of an image, in its own pixels: the candidate (in half-
// pixel steps between 0.4 and 0.6 of the width) with the smallest mean luminance difference
// between mirrored pixels, sampling every third column pair and at most about 120 rows.
const axisCache = new Map();
function mirrorAxis(img, y0, y1) {
  const key = `${img.currentSrc || img.src}|${y0}|${y1}`;
  if (axisCache.has(key)) return axisCache.get(key);
  const px = pixels(img);
  let best = null;
  if (px) {
    const r0 = Math.max(0, Math.floor(y0 * px.f)), r1 = Math.min(px.h, Math.ceil(y1 * px.f));
    const step = Math.max(1, Math.ceil((r1 - r0) / 120));
    const rows = [];
    for (let y = r0; y < r1; y += step) {
      const row = new Float32Array(px.w);
      for (let x = 0; x < px.w; x++) {
        const i = (y * px.w + x) * 4;
        row[x] = 0.3 * px.data[i] + 0.59 * px.data[i + 1] + 0.11 * px.data[i + 2];
      }
      rows.push(row);
    }
    let bestErr = Infinity;
    for (let m = Math.ceil(0.8 * px.w) - 1; m <= Math.floor(1.2 * px.w) - 1; m++) {
      // Axis a = (m + 1) / 2: pixel i mirrors to pixel m - i.
      let sum = 0, n = 0;
      const lo = Math.max(0, m - (px.w - 1));
      for (let i = Math.floor((m - 1) / 2); i >= lo; i -= 3) {
        const j = m - i;
        for (const row of rows) sum += Math.abs(row[i] - row[j]);
        n += rows.length;
      }
      if (n && sum / n < bestErr) {
        bestErr = sum / n;
        best = (m + 1) / 2 / px.f;
      }
    }
  }
  axisCache.set(key, best);
  return best;
}

function collectAxes(stage, frame) {
  const cfg = config();
  const axes = [];
  const add = (x, label, source, check = true) => {
    if (!Number.isFinite(x)) return;
    const same = axes.some((a) => a.checked && Math.abs(a.x - x) <= 1);
    axes.push({ x, label, source, checked: check && !same });
  };
  const art = [];
  for (const { sel, bands = [] } of cfg.art || []) {
    for (const img of stage.querySelectorAll(sel)) {
      if (!(img instanceof HTMLImageElement) || !visible(img)) continue;
      const box = toStage(frame, img.getBoundingClientRect());
      for (const [y0, y1] of bands) {
        const a = mirrorAxis(img, y0, y1);
        if (a !== null) art.push({ x: box.x + a * box.w / img.naturalWidth, label: `${sel} ${y0}–${y1}` });
      }
    }
  }
  add(frame.w / 2, "stage centre", "stage", art.length === 0);
  for (const a of art) add(a.x, a.label, "art");
  for (const x of cfg.axes || []) add(Number(x), "axis", "given");
  return axes;
}

// ---------------------------------------------------------------------------------------------
// Findings

function nearMisses(parts) {
  const found = [];
  for (let i = 0; i < parts.length; i++) {
    for (let j = i + 1; j < parts.length; j++) {
      const a = parts[i], b = parts[j];
      const dx = Math.abs(a.cx - b.cx), dy = Math.abs(a.cy - b.cy);
      if (dx > TOL && dx <= NEAR_MISS && dy > NEAR_MISS_OTHER) found.push({ axis: "x", a, b, d: dx });
      if (dy > TOL && dy <= NEAR_MISS && dx > NEAR_MISS_OTHER) found.push({ axis: "y", a, b, d: dy });
    }
  }
  return found;
}

const similar = (p, q) => Math.abs(p - q) <= MIRROR_SIZE * Math.max(p, q);

function mirrorPairs(parts, axis) {
  const left = parts.filter((p) => p.cx < axis.x), right = parts.filter((p) => p.cx > axis.x);
  const candidates = [];
  for (const l of left) {
    for (const r of right) {
      if (!similar(l.w, r.w) || !similar(l.h, r.h)) continue;
      const ex = (axis.x - l.cx) - (r.cx - axis.x), ey = r.cy - l.cy;
      const err = Math.hypot(ex, ey);
      if (err < MIRROR_MAX) candidates.push({ l, r, ex, ey, err });
    }
  }
  candidates.sort((p, q) => p.err - q.err);
  const used = new Set(), pairs = [];
  for (const c of candidates) {
    if (used.has(c.l) || used.has(c.r)) continue;
    used.add(c.l);
    used.add(c.r);
    pairs.push({ ...c, off: Math.abs(c.ex) > TOL || Math.abs(c.ey) > TOL });
  }
  return pairs;
}

function nearAxis(parts, axis) {
  return parts.map((p) => ({ p, d: p.cx - axis.x }))
              .filter(({ d }) => Math.abs(d) > TOL && Math.abs(d) <= AXIS_NEAR);
}

// Runs of three or more like parts in a row (dir "row": along x) or column, with uneven gaps.
function rhythm(parts, dir) {
  const along = dir === "row" ? "cx" : "cy", across = dir === "row" ? "cy" : "cx";
  const byKind = new Map();
  for (const p of parts) byKind.set(p.kind, [...(byKind.get(p.kind) || []), p]);
  const found = [];
  for (const group of byKind.values()) {
    group.sort((a, b) => a[across] - b[across]);
    const lines = [];
    for (const p of group) {
      const line = lines[lines.length - 1];
      if (line && p[across] - line[0][across] <= RHYTHM_GROUP) line.push(p);
      else lines.push([p]);
    }
    for (const line of lines) {
      line.sort((a, b) => a[along] - b[along]);
      const items = line.filter((p, i) => i === 0 || p[along] - line[i - 1][along] >= 1);
      if (items.length < 3) continue;
      const gaps = items.slice(1).map((p, i) => p[along] - items[i][along]);
      const smallest = Math.min(...gaps);
      let run = [items[0]];
      const flush = () => {
        if (run.length >= 3) {
          const g = run.slice(1).map((p, i) => p[along] - run[i][along]);
          if (Math.max(...g) - Math.min(...g) > RHYTHM_UNEVEN) found.push({ dir, parts: run, gaps: g });
        }
      };
      gaps.forEach((gap, i) => {
        if (gap > RHYTHM_SPLIT * smallest) {
          flush();
          run = [];
        }
        run.push(items[i + 1]);
      });
      flush();
    }
  }
  return found;
}

function columns(parts) {
  const sorted = [...parts].sort((a, b) => a.cx - b.cx);
  const cols = [];
  for (const p of sorted) {
    const col = cols[cols.length - 1];
    if (col && p.cx - col[0].cx <= COLUMN_GROUP) col.push(p);
    else cols.push([p]);
  }
  return cols.filter((c) => c.length >= 3)
             .map((c) => ({ x: c.reduce((s, p) => s + p.cx, 0) / c.length, parts: c }));
}

function mirroredColumns(cols, axis) {
  const candidates = [];
  for (const l of cols.filter((c) => c.x < axis.x)) {
    for (const r of cols.filter((c) => c.x > axis.x)) {
      const e = (axis.x - l.x) - (r.x - axis.x);
      if (Math.abs(e) <= COLUMN_MATCH) candidates.push({ l, r, e });
    }
  }
  candidates.sort((p, q) => Math.abs(p.e) - Math.abs(q.e));
  const used = new Set(), pairs = [];
  for (const c of candidates) {
    if (used.has(c.l) || used.has(c.r)) continue;
    used.add(c.l);
    used.add(c.r);
    pairs.push({ ...c, off: Math.abs(c.e) > TOL });
  }
  return pairs;
}

function analyse() {
  const stage = stageElement();
  const frame = stageFrame(stage);
  const parts = collectParts(stage, frame);
  const axes = collectAxes(stage, frame);
  const checked = axes.filter((a) => a.checked);
  const cols = columns(parts);
  return {
    stage, frame, parts, axes,
    nearMisses: nearMisses(parts),
    mirrors: checked.map((axis) => ({ axis, pairs: mirrorPairs(parts, axis) })),
    nearAxis: checked.map((axis) => ({ axis, parts: nearAxis(parts, axis) })),
    rhythm: [...rhythm(parts, "row"), ...rhythm(parts, "column")],
    columns: checked.map((axis) => ({ axis, pairs: mirroredColumns(cols, axis) })),
  };
}

// ---------------------------------------------------------------------------------------------
// Report

const f2 = (v) => v.toFixed(2);
const at = (p) => `${p.name} (${f2(p.cx)}, ${f2(p.cy)})`;

function reportText(r) {
  const lines = [`vell-align: ${r.parts.length} parts, ${r.axes.length} axes`];
  lines.push("", "Axes");
  for (const a of r.axes) lines.push(`  x=${f2(a.x)} ${a.label}${a.checked ? "" : " (not checked)"}`);
  lines.push("", `Near misses (${r.nearMisses.length})`);
  for (const m of r.nearMisses) lines.push(`  ${m.axis} off by ${f2(m.d)}: ${at(m.a)} / ${at(m.b)}`);
  for (const { axis, pairs } of r.mirrors) {
    lines.push("", `Mirror pairs about x=${f2(axis.x)} (${pairs.length}, ${pairs.filter((p) => p.off).length} off)`);
    for (const p of pairs) {
      lines.push(`  ${p.off ? "OFF" : "ok "} dx ${f2(p.ex)} dy ${f2(p.ey)}: ${at(p.l)} / ${at(p.r)}`);
    }
  }
  for (const { axis, parts } of r.nearAxis) {
    lines.push("", `Near the axis x=${f2(axis.x)} (${parts.length})`);
    for (const { p, d } of parts) lines.push(`  off by ${f2(d)}: ${at(p)}`);
  }
  lines.push("", `Uneven rhythm (${r.rhythm.length})`);
  for (const run of r.rhythm) {
    lines.push(`  ${run.dir} of ${run.parts.length} × ${run.parts[0].name}: gaps ${run.gaps.map(f2).join(", ")}`);
  }
  for (const { axis, pairs } of r.columns) {
    lines.push("", `Mirrored columns about x=${f2(axis.x)} (${pairs.length}, ${pairs.filter((p) => p.off).length} off)`);
    for (const p of pairs) lines.push(`  ${p.off ? "OFF" : "ok "} x=${f2(p.l.x)} / x=${f2(p.r.x)}: ${f2(p.e)}`);
  }
  return lines.join("\n");
}

// ---------------------------------------------------------------------------------------------
// Drawing

const RED = "#ff3b3b", GREEN = "#37e06b", PART = "rgba(255, 214, 64, .8)", AXIS = "#ff4fd8";

function svg(tag, attrs, parent) {
  const el = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  if (parent) parent.appendChild(el);
  return el;
}

function line(parent, x1, y1, x2, y2, stroke, width = 1, extra = {}) {
  return svg("line", { x1, y1, x2, y2, stroke, "stroke-width": width, ...extra }, parent);
}

function cross(parent, x, y, size, stroke) {
  line(parent, x - size, y, x + size, y, stroke, 1);
  line(parent, x, y - size, x, y + size, stroke, 1);
}

function render(r) {
  const { stage, frame } = r;
  if (!layer || layer.parentNode !== stage) {
    layer?.remove();
    layer = svg("svg", { class: "vell-align" });
    layer.style.cssText = "position:absolute;left:0;top:0;overflow:visible;pointer-events:none;z-index:1000";
    stage.appendChild(layer);
  }
  layer.replaceChildren();
  layer.setAttribute("width", frame.w);
  layer.setAttribute("height", frame.h);
  layer.setAttribute("viewBox", `0 0 ${frame.w} ${frame.h}`);
  layer.style.display = shown ? "" : "none";

  const grid = svg("g", { class: "grid" }, layer);
  for (let x = 0, i = 0; x <= frame.w; x += GRID, i++) {
    line(grid, x, 0, x, frame.h, i % 4 ? "rgba(120, 200, 255, .10)" : "rgba(120, 200, 255, .28)");
  }
  for (let y = 0, i = 0; y <= frame.h; y += GRID, i++) {
    line(grid, 0, y, frame.w, y, i % 4 ? "rgba(120, 200, 255, .10)" : "rgba(120, 200, 255, .28)");
  }

  const axes = svg("g", { class: "axes" }, layer);
  r.axes.forEach((a, i) => {
    line(axes, a.x, 0, a.x, frame.h, AXIS, 1, a.checked ? {} : { "stroke-dasharray": "6 6" });
    const label = svg("text", { x: a.x + 4, y: 14 + 14 * i, fill: AXIS, "font-size": 12, "font-family": "monospace" }, axes);
    label.textContent = `${a.label} ${f2(a.x)}`;
  });

  const parts = svg("g", { class: "parts" }, layer);
  for (const p of r.parts) {
    svg("rect", { x: p.x, y: p.y, width: p.w, height: p.h, fill: "none", stroke: PART, "stroke-width": 0.75 }, parts);
    cross(parts, p.cx, p.cy, 5, PART);
  }

  const findings = svg("g", { class: "findings" }, layer);
  for (const m of r.nearMisses) line(findings, m.a.cx, m.a.cy, m.b.cx, m.b.cy, RED, 1.5, { class: "near-miss" });
  for (const { pairs } of r.mirrors) {
    for (const p of pairs) line(findings, p.l.cx, p.l.cy, p.r.cx, p.r.cy, p.off ? RED : GREEN, 1, { class: "mirror" });
  }
  for (const { axis, parts: near } of r.nearAxis) {
    for (const { p } of near) line(findings, axis.x, p.cy, p.cx, p.cy, RED, 2, { class: "near-axis" });
  }
  for (const run of r.rhythm) {
    const pts = run.parts.map((p) => `${p.cx},${p.cy}`).join(" ");
    svg("polyline", { points: pts, fill: "none", stroke: RED, "stroke-width": 1.5, "stroke-dasharray": "3 3", class: "rhythm" }, findings);
  }
  for (const { pairs } of r.columns) {
    for (const p of pairs) {
      for (const c of [p.l, p.r]) line(findings, c.x, 0, c.x, frame.h, p.off ? RED : GREEN, 0.75, { class: "column", "stroke-dasharray": "2 4" });
    }
  }
}

function draw() {
  last = analyse();
  render(last);
  return last;
}

function data() {
  const r = last || analyse();
  return {
    axes: r.axes.map(({ x, label, source, checked }) => ({ x, label, source, checked })),
    parts: r.parts.map(({ name, kind, x, y, w, h, cx, cy }) => ({ name, kind, x, y, w, h, cx, cy })),
  };
}

function toggle(on = !shown) {
  shown = on;
  if (layer) layer.style.display = shown ? "" : "none";
  return shown;
}

const report = () => reportText(last || analyse());

window.vellAlign = { draw, report, data, toggle };

// ---------------------------------------------------------------------------------------------
// Start once the page shows itself, then follow resizes and changes of art and classes.

let redrawTimer = 0;
const scheduleRedraw = () => {
  clearTimeout(redrawTimer);
  redrawTimer = setTimeout(draw, REDRAW_MS);
};

function start() {
  draw();
  window.addEventListener("resize", scheduleRedraw);
  new MutationObserver((records) => {
    if (records.some((m) => !m.target.closest?.(".vell-align, .vell-tip"))) scheduleRedraw();
  }).observe(stageElement(), { subtree: true, attributes: true, attributeFilter: ["src", "class"] });
  window.addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.target.closest?.("input, textarea, [contenteditable]")) return;
    if (e.key === "g" || e.key === "G") toggle();
    else if (e.key === "r" || e.key === "R") console.log(report());
  });
}

if (document.body.classList.contains("loaded")) {
  start();
} else {
  const waiting = new MutationObserver(() => {
    if (!document.body.classList.contains("loaded")) return;
    waiting.disconnect();
    start();
  });
  waiting.observe(document.body, { attributes: true, attributeFilter: ["class"] });
}
