// Brindlow's editor page: the unit's art placed on the stage, its controls on the parameters, the
// lettered plaques with their live readouts and value entry, the drawer, and the top rail.
import {
  stage, stageScale, setStageHeight, knob, toggle, param, ready, log, loadUiState, saveUiState,
  formatValue, parseValue, tip, native,
} from "./vell/vell.js";
import { buildTopbar } from "./topbar.js";
import { litRotor } from "./vell/vell-lit.js";

// ---- layout, in stage pixels; control positions in body pixels (the body sits OFF below) ----

const W = 1536;
const OFF = 56;
const H_CLOSED = 1012, H_OPEN = 1318;
const BOX = { left: 53, right: 1481, top: 11 };
const CX = 767;
const PITCH = 233.5;
const WELL_Y = 588.5, PLAQUE_Y = 450;
const SD = 0.782, DY = 814.7;        // drawer art scale and offset
const KNOB_FRAC = 0.9866;            // knurl-tip diameter of the knob art / its square
const well = (k) => CX + k * PITCH;
const drawerX = (x) => CX + (x - 759.5) * SD;
const drawerY = (y) => DY + y * SD;
const DRAWER_PLAQUE_Y = drawerY(267), DRAWER_KNOB_Y = drawerY(375);
const PLATE_CLOSED = 878, PLATE_OPEN = drawerY(537) + 2;
const TRAY = { left: drawerX(0), top: DY, width: 1519 * SD, height: 556 * SD };
const DRAWER_MS = 260;
const BASE_WIDTH = 864;              // the window width of size factor 1

// Cutout size, anchor, visible body width and (style photos) pointer-fin angle of each image.
const ART = {
  "style-0": { w: 552, h: 562, ax: 275.0, ay: 280.5, body: 491.4, fin: -43.2 },
  "style-1": { w: 552, h: 670, ax: 274.4, ay: 343.8, body: 495.0, fin: -20.7 },
  "style-2": { w: 538, h: 718, ax: 267.6, ay: 371.6, body: 483.4, fin: 0.5 },
  "style-3": { w: 546, h: 670, ax: 271.3, ay: 343.8, body: 490.4, fin: 20.6 },
  "style-4": { w: 552, h: 546, ax: 275.4, ay: 272.1, body: 492.2, fin: 47.5 },
  "snout-off": { w: 1002, h: 730, ax: 500.5, ay: 363.5, body: 945 },
  "snout-on": { w: 1004, h: 730, ax: 501.5, ay: 363.5, body: 943 },
  "toggle-base": { w: 587, h: 820, ax: 293.5, ay: 426, body: 531 },
  "toggle-lever-up": { w: 587, h: 820, ax: 293.5, ay: 426, body: 531 },
  "toggle-lever-down": { w: 587, h: 820, ax: 293.5, ay: 426, body: 531 },
  "plaque-lg": { w: 173, h: 65, ax: 86, ay: 27, body: 171 },
  "plaque-sm": { w: 150, h: 60, ax: 74.5, ay: 25, body: 148 },
  "plaque-wide": { w: 168, h: 62, ax: 83.5, ay: 26, body: 166 },
  well: { w: 160, h: 161, ax: 79.5, ay: 79.5, body: 158 },
  "slide-frame": { w: 1156, h: 434, ax: 578, ay: 214, body: 1098 },
  "slide-thumb": { w: 432, h: 356, ax: 217, ay: 175.5, body: 378 },
};

const PLAQUE = {
  lg: { R: 194, w: 118, font: 29, spacing: 10, lift: 2 },          // spacing in hundredths of an em
  sm: { R: 130 * SD, w: 84, font: 18, spacing: 8, lift: 1.2 },
};

const HELP = {
  style: "Style: the circuit that saturates. Tape, Tube, Transformer, Triode or Pentode",
  drive: "Drive: how hard the signal hits the circuit",
  punish: "Punish: extra drive on top, up to +20 dB, for when Drive is not enough",
  mix: "Mix: blend the saturated sound with the clean signal",
  output: "Output: level after the saturator",
  tone: "Tone: tilt darker or brighter after the saturator",
  bias: "Bias: shifts the circuit's balance. More even harmonics, a rougher edge",
  lowcut: "Low Cut: removes lows before the saturator, so bass does not muddy the drive",
  highcut: "High Cut: softens the top after the saturator",
  thump: "Thump: a resonant bump at the Low Cut frequency",
  steep: "Steep: a much sharper High Cut slope, for lo-fi and telephone sounds",
  autogain: "Auto Gain: keeps the loudness steady as you drive harder, so you hear tone, not volume",
  quality: "Quality: oversampling. Higher is cleaner on bright sounds and uses more CPU",
  power: "Power: switch the effect on or off (bypass)",
};
const ENTRY_HINT = "  ·  Double-click the label to type a value";

const STYLE_DETENTS = [-42, -21, 0, 21, 42];
const STYLE_STEP = 24, STYLE_DEAD = 4, WHEEL_STEP = 40;
const QUALITY_LEGENDS = ["2x", "4x", "8x"];
const QUALITY_STEP = 24.2;
const ARROW_STEPS = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 };

window.VELL_ALIGN = { art: [{ sel: ".chassis", bands: [[400, 720], [720, 901]] }] };

// ---- elements ----

const $ = (sel) => document.querySelector(sel);
const px = (v) => `${v}px`;
const SVG = "http://www.w3.org/2000/svg";

function div(cls, parent, box) {
  const e = document.createElement("div");
  e.className = cls;
  if (box) setBox(e, box);
  parent.appendChild(e);
  return e;
}

function setBox(e, { left, top, width, height }) {
  Object.assign(e.style, { left: px(left), top: px(top) });
  if (width !== undefined) Object.assign(e.style, { width: px(width), height: px(height) });
}

const centred = (cx, cy, w, h) => ({ left: cx - w / 2, top: cy - h / 2, width: w, height: h });

function image(src, cls, parent, box, alt = "") {
  const img = document.createElement("img");
  img.className = cls;
  img.alt = alt;
  img.draggable = false;
  img.src = src;
  setBox(img, box);
  parent.appendChild(img);
  return img;
}

// Puts art n with its anchor on (cx, cy), scaled so that its body is b wide.
function artBox(n, cx, cy, b) {
  const a = ART[n], s = b / a.body;
  return { left: cx - a.ax * s, top: cy - a.ay * s, width: a.w * s, height: a.h * s, s };
}

function setArt(img, n, cx, cy, b) {
  img.src = `assets/${n}.webp`;
  setBox(img, artBox(n, cx, cy, b));
}

function place(parent, n, cx, cy, b, cls = "") {
  const img = image(`assets/${n}.webp`, cls ? `part ${cls}` : "part", parent, artBox(n, cx, cy, b));
  img.dataset.cx = String(cx);          // the overlay reads anchors in stage pixels
  img.dataset.cy = String(cy + OFF);
  return img;
}

function svg(cls, parent, cx, cy, size) {
  const s = document.createElementNS(SVG, "svg");
  s.setAttribute("class", cls);
  s.setAttribute("width", size);
  s.setAttribute("height", size);
  s.setAttribute("viewBox", `${-size / 2} ${-size / 2} ${size} ${size}`);
  s.setAttribute("aria-hidden", "true");
  Object.assign(s.style, { left: px(cx - size / 2), top: px(cy - size / 2) });
  parent.appendChild(s);
  return s;
}

// Tick lines from radius r0 to r1 at angles measured clockwise from straight up.
function ticks(parent, cx, cy, r0, r1, angles, cls = "ticks") {
  const s = svg(cls, parent, cx, cy, 2 * r1 + 8);
  return angles.map((deg) => {
    const t = (deg * Math.PI) / 180;
    const line = document.createElementNS(SVG, "line");
    line.setAttribute("x1", r0 * Math.sin(t));
    line.setAttribute("y1", -r0 * Math.cos(t));
    line.setAttribute("x2", r1 * Math.sin(t));
    line.setAttribute("y2", -r1 * Math.cos(t));
    s.appendChild(line);
    return line;
  });
}

// ---- plaques: lettering on an arc, turned into a live readout while the control is used ----

const plaques = [];
let arcs = 0;

function makePlaque(parent, x, y, name, size, usable) {
  const g = PLAQUE[size];
  const w = usable ?? g.w;
  const bw = w + 24, bh = g.font * 3;
  const el = div(`plaque ${size}`, parent, { left: x, top: y, width: bw, height: bh });
  const s = document.createElementNS(SVG, "svg");
  s.setAttribute("width", bw);
  s.setAttribute("height", bh);
  s.setAttribute("viewBox", `${-bw / 2} ${-bh / 2} ${bw} ${bh}`);
  const a = bw / 2;
  const ay = g.R - Math.sqrt(g.R * g.R - a * a) - g.lift;
  const id = `plaque-arc-${++arcs}`;
  const path = document.createElementNS(SVG, "path");
  path.setAttribute("id", id);
  path.setAttribute("d", `M ${-a} ${ay} A ${g.R} ${g.R} 0 0 1 ${a} ${ay}`);
  path.setAttribute("fill", "none");
  const text = document.createElementNS(SVG, "text");
  text.setAttribute("text-anchor", "middle");
  text.setAttribute("dominant-baseline", "central");
  const along = document.createElementNS(SVG, "textPath");
  along.setAttribute("href", `#${id}`);
  along.setAttribute("startOffset", "50%");
  text.appendChild(along);
  s.append(path, text);
  el.appendChild(s);
  const plaque = { el, name, g, w, bw, bh, x, y, text, along, shown: "", live: false };
  plaques.push(plaque);
  setPlaqueText(plaque, name.toUpperCase(), false);
  return plaque;
}

// Closes the letter spacing first, then shrinks the font, until the text fits the usable arc.
function setPlaqueText(plaque, shown, live) {
  const { g, w, text, along } = plaque;
  plaque.shown = shown;
  plaque.live = live;
  along.textContent = shown;
  text.setAttribute("font-size", g.font);
  let spacing = live ? g.spacing / 2 : g.spacing;
  text.style.letterSpacing = `${spacing / 100}em`;
  let length = text.getComputedTextLength();
  while (length > w && spacing > 0) {
    spacing = Math.max(0, spacing - 1);
    text.style.letterSpacing = `${spacing / 100}em`;
    length = text.getComputedTextLength();
  }
  if (length > w) text.setAttribute("font-size", (g.font * w / length).toFixed(2));
}

const refitPlaques = () => plaques.forEach((p) => setPlaqueText(p, p.shown, p.live));

function showValue(plaque, text) {
  plaque.el.classList.toggle("live", text !== null);
  setPlaqueText(plaque, text ?? plaque.name.toUpperCase(), text !== null);
}

// Hovered, focused or in use, a control's plaque reads its value.
function readout(hit, plaque, valueText) {
  let hovered = false;
  const show = () => showValue(plaque, valueText());
  const hide = () => showValue(plaque, null);
  hit.addEventListener("pointerenter", () => { hovered = true; show(); });
  hit.addEventListener("pointerleave", () => {
    hovered = false;
    if (!hit.classList.contains("active")) hide();
  });
  hit.addEventListener("focus", show);
  hit.addEventListener("blur", hide);
  return {
    refresh: () => { if (plaque.live) show(); },
    onActive: (on) => (on || hovered ? show() : hide()),
    get hovered() { return hovered; },
  };
}

function signed(v) {
  const sign = v > 0.05 ? "+" : v < -0.05 ? "\u2212" : "";
  return sign + Math.abs(v).toFixed(1);
}

function readoutText(p) {
  if (p.id === "tone" || p.id === "bias") return signed(p.value());
  if (p.id === "drive" || p.id === "punish") return p.value().toFixed(1);
  return formatValue(p);
}

// Double-clicking a plaque opens a field on it; a typed value is one gesture.
function valueEntry(parent, p, plaque, help) {
  const h = plaque.bh * 0.55;
  const hit = div("plaque-hit", parent, centred(plaque.x, plaque.y, plaque.bw, h));
  tip(hit, help + ENTRY_HINT);
  hit.addEventListener("dblclick", () => {
    const field = document.createElement("input");
    field.type = "text";
    field.className = "value-entry";
    field.spellcheck = false;
    field.autocomplete = "off";
    field.setAttribute("aria-label", `${p.props.name || plaque.name} value`);
    setBox(field, centred(plaque.x, plaque.y, plaque.bw - 16, h));
    // The readout is rounded: committing it unchanged would move the value.
    const opened = readoutText(p);
    field.value = opened;
    plaque.el.style.visibility = "hidden";
    parent.appendChild(field);
    field.focus();
    field.select();
    let done = false;
    const close = (commit) => {
      if (done) return;
      done = true;
      if (commit && field.value !== opened) {
        const v = parseValue(p, field.value);
        if (typeof v === "number" && Number.isFinite(v)) {
          p.begin();
          p.set(v);
          p.end();
        }
      }
      field.remove();
      plaque.el.style.visibility = "";
    };
    // Keys stay in the field: Ctrl+Z edits the text, not the plug-in.
    for (const type of ["keydown", "keyup", "keypress"]) field.addEventListener(type, (e) => e.stopPropagation());
    field.addEventListener("keydown", (e) => {
      if (e.key === "Enter") { e.preventDefault(); close(true); }
      else if (e.key === "Escape") { e.preventDefault(); close(false); }
    });
    field.addEventListener("blur", () => close(true));
  });
}

// ---- knobs ----

const litKnobs = [];

function makeKnob(parent, id, cx, cy, bodyW, wellR, plaque) {
  const R = bodyW / 2;
  const angles = Array.from({ length: 11 }, (_, i) => -135 + 27 * i);
  ticks(parent, cx, cy, R + (wellR - R) * 0.3, R + (wellR - R) * 0.78, angles);

  let rotor = null, angle = 0;
  litKnobs.push(litRotor(parent, "assets/knob", { cx, cy, size: bodyW / KNOB_FRAC, cls: "knob-img" }).then(
    (r) => { rotor = r; r.set(angle); return true; },
    (e) => { log(`lit knob failed: ${e.message}`); return false; },
  ));

  const rot = div("rot", parent, centred(cx, cy, bodyW, bodyW));
  const pw = Math.max(4, R * 0.085);
  div("pointer", rot, { left: (bodyW - pw) / 2, top: R * 0.02, width: pw, height: R * 0.42 });

  const hit = div("knob", parent, centred(cx, cy, 2 * wellR, 2 * wellR));
  const p = param(id);
  const shown = readout(hit, plaque, () => readoutText(p));
  knob(hit, id, {
    draw: (n) => {
      angle = -135 + 270 * n;
      rot.style.transform = `rotate(${angle}deg)`;
      if (rotor) rotor.set(angle);
      shown.refresh();
    },
    onActive: shown.onActive,
    text: readoutText,
  });
  tip(hit, HELP[id], { side: "below" });
  valueEntry(parent, p, plaque, HELP[id]);
  return hit;
}

function mainKnob(id, name, k) {
  const controls = $("#controls"), x = well(k);
  place(controls, "plaque-lg", x, PLAQUE_Y, 171, "panel-part");
  const plaque = makePlaque(controls, x, PLAQUE_Y, name, "lg");
  makeKnob(controls, id, x, WELL_Y, 136, 93, plaque);
}

function drawerKnob(id, name, artX) {
  const tray = $("#tray-controls"), x = drawerX(artX);
  place(tray, "plaque-sm", x, DRAWER_PLAQUE_Y, 148 * SD, "panel-part");
  place(tray, "well", x, DRAWER_KNOB_Y, 158 * SD, "panel-part");
  const plaque = makePlaque(tray, x, DRAWER_PLAQUE_Y, name, "sm");
  makeKnob(tray, id, x, DRAWER_KNOB_Y, 82, (136 * SD) / 2, plaque);
}

// ---- style selector: five detents, one photo per detent ----

function styleSelector() {
  const controls = $("#controls"), x = well(-2), y = WELL_Y;
  place(controls, "plaque-lg", x, PLAQUE_Y, 171, "panel-part");
  const plaque = makePlaque(controls, x, PLAQUE_Y, "Style", "lg");
  const marks = ticks(controls, x, y, 85, 92, STYLE_DETENTS, "ticks style-ticks");
  const photos = STYLE_DETENTS.map((deg, i) => {
    const n = `style-${i}`, a = ART[n];
    const img = place(controls, n, x, y, 112, "knob-img style-img");
    const s = 112 / a.body;
    img.style.transformOrigin = `${a.ax * s}px ${a.ay * s}px`;
    img.style.transform = `rotate(${(deg - a.fin).toFixed(1)}deg)`;
    return img;
  });

  const hit = div("knob style-hit", controls, centred(x, y, 195, 195));
  hit.tabIndex = 0;
  hit.setAttribute("role", "slider");
  hit.setAttribute("aria-label", "Style");
  hit.setAttribute("aria-valuemin", "0");
  hit.setAttribute("aria-valuemax", String(STYLE_DETENTS.length - 1));
  const p = param("style");
  const shown = readout(hit, plaque, () => formatValue(p));
  tip(hit, HELP.style, { side: "below" });

  p.onChange(() => {
    const index = p.value();
    photos.forEach((img, i) => img.classList.toggle("on", i === index));
    marks.forEach((line, i) => line.classList.toggle("on", i === index));
    hit.setAttribute("aria-valuenow", String(index));
    hit.setAttribute("aria-valuetext", formatValue(p));
    shown.refresh();
  });

  const last = STYLE_DETENTS.length - 1;
  const go = (i) => {
    i = Math.min(last, Math.max(0, i));
    if (i !== p.value()) p.set(i);
    showValue(plaque, formatValue(p));
  };
  const setActive = (on) => {
    hit.classList.toggle("active", on);
    shown.onActive(on);
  };

  let press = null;
  hit.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || press) return;
    hit.setPointerCapture(e.pointerId);
    press = { pointer: e.pointerId, x: e.clientX, y: e.clientY, start: p.value(), drag: false };
    setActive(true);
  });
  hit.addEventListener("pointermove", (e) => {
    if (!press || e.pointerId !== press.pointer) return;
    const d = ((e.clientX - press.x) - (e.clientY - press.y)) / stageScale();
    if (Math.abs(d) > STYLE_DEAD) press.drag = true;
    if (press.drag) go(press.start + Math.trunc(d / STYLE_STEP));
  });
  const release = (e) => {
    if (!press || e.pointerId !== press.pointer) return;
    const { drag } = press;
    press = null;
    if (!drag) go((p.value() + 1) % (last + 1));
    setActive(false);
  };
  hit.addEventListener("pointerup", release);
  hit.addEventListener("pointercancel", release);
  hit.addEventListener("lostpointercapture", release);

  let wheel = 0;
  hit.addEventListener("wheel", (e) => {
    e.preventDefault();
    wheel += e.deltaY;
    if (Math.abs(wheel) >= WHEEL_STEP) {
      go(p.value() - Math.sign(wheel));
      wheel = 0;
    }
  }, { passive: false });

  hit.addEventListener("keydown", (e) => {
    const d = ARROW_STEPS[e.key];
    if (!d) return;
    e.preventDefault();
    go(p.value() + d);
  });
}

// ---- power push-button on "bypass" ----

function powerSwitch() {
  const controls = $("#controls"), x = CX, y = 774;
  const img = place(controls, "snout-on", x, y, 140, "snout-img");
  const hit = div("hit snout", controls, centred(x, y, 150, 104));
  tip(hit, HELP.power);
  toggle(hit, "bypass", {
    label: "Power",
    invert: true,
    draw: (bypassed) => {
      setArt(img, bypassed ? "snout-off" : "snout-on", x, y, 140);
      document.body.classList.toggle("bypassed", bypassed);
    },
  });
  const up = () => img.classList.remove("pressed");
  hit.addEventListener("pointerdown", (e) => { if (e.button === 0) img.classList.add("pressed"); });
  for (const type of ["pointerup", "pointerleave", "pointercancel"]) hit.addEventListener(type, up);
}

// ---- drawer: bat toggles and the quality slide ----

function batToggle(id, name, artX) {
  const tray = $("#tray-controls"), x = drawerX(artX), y = DRAWER_KNOB_Y - 4;
  place(tray, "plaque-sm", x, DRAWER_PLAQUE_Y, 148 * SD, "panel-part");
  const plaque = makePlaque(tray, x, DRAWER_PLAQUE_Y, name, "sm");
  place(tray, "toggle-base", x, y, 66, "toggle-img");
  const up = place(tray, "toggle-lever-up", x, y, 66, "lever hide");
  const down = place(tray, "toggle-lever-down", x, y, 66, "lever");
  const hit = div("hit", tray, centred(x, y, 90, 112));
  tip(hit, HELP[id]);
  toggle(hit, id, {
    draw: (on) => {
      up.classList.toggle("hide", !on);
      down.classList.toggle("hide", on);
      plaque.el.classList.toggle("off", !on);
    },
  });
}

function qualitySlide() {
  const tray = $("#tray-controls"), x = drawerX(1357.5), y = DRAWER_KNOB_Y - 12;
  place(tray, "plaque-wide", x, DRAWER_PLAQUE_Y, 166 * SD, "panel-part");
  makePlaque(tray, x, DRAWER_PLAQUE_Y, "Quality", "sm", 100);
  place(tray, "slide-frame", x, y, 150, "slide-img");
  const thumb = place(tray, "slide-thumb", x, y, 30, "thumb-img");
  const legends = QUALITY_LEGENDS.map((t, i) => {
    const l = div("legend", tray, { left: x + (i - 1) * QUALITY_STEP * 1.35, top: DRAWER_KNOB_Y + 30 });
    l.textContent = t;
    return l;
  });
  const hit = div("hit", tray, centred(x, y + 20, 150, 86));
  hit.tabIndex = 0;
  hit.setAttribute("role", "slider");
  hit.setAttribute("aria-label", "Quality");
  hit.setAttribute("aria-valuemin", "0");
  hit.setAttribute("aria-valuemax", "2");
  tip(hit, HELP.quality);

  const p = param("quality");
  const last = QUALITY_LEGENDS.length - 1;
  const index = () => Math.min(last, Math.max(0, Math.round(p.value())));
  p.onChange(() => {
    const i = index();
    hit.setAttribute("aria-valuenow", String(i));
    hit.setAttribute("aria-valuetext", QUALITY_LEGENDS[i]);
    thumb.style.transform = `translateX(${(i - 1) * QUALITY_STEP}px)`;
    legends.forEach((l, k) => l.classList.toggle("on", k === i));
  });
  const set = (i) => { if (i !== index()) p.set(i); };
  const forward = () => set((index() + 1) % (last + 1));
  hit.addEventListener("click", forward);
  hit.addEventListener("keydown", (e) => {
    const d = ARROW_STEPS[e.key];
    if (d) set(Math.min(last, Math.max(0, index() + d)));
    else if (e.key === " " || e.key === "Enter") forward();
    else return;
    e.preventDefault();
  });
}

// ---- brand lettering on the header arch ----

function brand() {
  const controls = $("#controls"), axis = 765.5;
  const cap = 18, s = cap / (154 / 2.2);
  image("assets/brand-wordmark.svg", "part brand-print", controls,
    { left: axis - (1042.6 * s) / 2, top: 158 - 0.6 * cap, width: 1042.6 * s, height: 154 * s }, "Tarrowind");
  // The mark is shifted three quarters of the way towards its ink centroid.
  const h = 42, w = (h * 2048) / 1913;
  image("assets/brand-mark.svg", "part brand-print", controls,
    { left: axis - w / 2 - 0.75 * (0.599 - 0.5) * w, top: (100 + 158) / 2 - 0.455 * h, width: w, height: h });
}

// ---- drawer ----

let ui = {};
let drawerOpen = false;
let closing = 0;

function setDrawer(open, animate = true) {
  drawerOpen = open;
  ui.drawer = open;
  saveUiState(ui);
  const body = document.body;
  body.classList.toggle("no-anim", !animate);
  const more = $("#more");
  more.setAttribute("aria-expanded", String(open));
  const arrow = open ? "\u25b2" : "\u25bc";
  const label = more.querySelector(".more-label");
  const word = document.createElement("b");
  word.textContent = open ? "Less" : "More";
  label.replaceChildren(arrow, word, arrow);
  // A click during a closing slide takes over from it.
  clearTimeout(closing);
  if (open) {
    setStageHeight(H_OPEN);
    body.classList.add("drawer-out");
    if (!animate) body.classList.add("drawer-open");
    else requestAnimationFrame(() => requestAnimationFrame(() => { if (drawerOpen) body.classList.add("drawer-open"); }));
  } else {
    body.classList.remove("drawer-open");
    const shut = () => {
      body.classList.remove("drawer-out");
      setStageHeight(H_CLOSED);
    };
    if (animate) closing = setTimeout(shut, DRAWER_MS);
    else shut();
  }
}

// ---- resize corner: the web view's window covers the editor's own, so the page draws one ----

function resizeCorner() {
  const grip = document.createElement("div");
  grip.className = "resize-corner";
  grip.setAttribute("aria-hidden", "true");
  document.body.appendChild(grip);

  // The window keeps its aspect: a move right and a move down each ask for a width, and the
  // corner takes their mean, so that it stays under a pointer moving along the diagonal.
  let drag = null, frame = 0;
  const send = () => {
    frame = 0;
    if (drag && drag.width !== drag.sent) native.setWindowWidth(drag.sent = drag.width);
  };
  grip.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || drag) return;
    e.preventDefault();
    grip.setPointerCapture(e.pointerId);
    const w = innerWidth;
    drag = { pointer: e.pointerId, x: e.screenX, y: e.screenY, w, aspect: w / innerHeight, width: w, sent: w };
  });
  grip.addEventListener("pointermove", (e) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    drag.width = Math.round(drag.w + ((e.screenX - drag.x) + (e.screenY - drag.y) * drag.aspect) / 2);
    if (!frame) frame = requestAnimationFrame(send);
  });
  const release = (e) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    const { width, w } = drag;
    drag = null;
    if (width === w) return;
    // The size menu's factor follows, so that the next start asks for this width too.
    native.setWindowWidth(width);
    ui.size = width / BASE_WIDTH;
    saveUiState(ui);
  };
  grip.addEventListener("pointerup", release);
  grip.addEventListener("pointercancel", release);
  grip.addEventListener("lostpointercapture", release);
}

// ---- start-up ----

function buildControls() {
  brand();
  styleSelector();
  [["drive", "Drive"], ["punish", "Punish"], ["mix", "Mix"], ["output", "Output"]]
    .forEach(([id, name], i) => mainKnob(id, name, i - 1));
  powerSwitch();
  [["tone", "Tone", 153.5], ["bias", "Bias", 327.5], ["lowcut", "Low Cut", 501.5], ["highcut", "High Cut", 675.5]]
    .forEach(([id, name, x]) => drawerKnob(id, name, x));
  [["thump", "Thump", 843], ["steep", "Steep", 1000], ["autogain", "Auto Gain", 1157.5]]
    .forEach(([id, name, x]) => batToggle(id, name, x));
  qualitySlide();
}

async function main() {
  // The page state first (the defaults are on their way meanwhile): the stage starts at the height
  // of the drawer the window was opened with, so that the window never takes a passing size.
  ui = await loadUiState();
  stage($("#stage"), W, ui.drawer === true ? H_OPEN : H_CLOSED, BOX);
  const rootStyle = document.documentElement.style;
  rootStyle.setProperty("--cx", px(CX));
  rootStyle.setProperty("--plate-closed", px(PLATE_CLOSED));
  rootStyle.setProperty("--plate-open", px(PLATE_OPEN));
  setBox($(".tray"), TRAY);
  rootStyle.setProperty("--off", px(OFF));

  await ready;
  buildControls();
  document.fonts.ready.then(refitPlaques);
  document.fonts.addEventListener("loadingdone", refitPlaques);

  if (ui.drawer === true) setDrawer(true, false);
  else setStageHeight(H_CLOSED);

  const presets = await buildTopbar($("#topbar"), { cx: CX, ui });
  $("#more").addEventListener("click", () => setDrawer(!drawerOpen));
  resizeCorner();

  await document.fonts.ready;
  const images = [...document.images];
  await Promise.all(images.map((img) => img.decode().catch(() => {})));
  const lit = await Promise.all(litKnobs);
  const loaded = images.filter((img) => img.naturalWidth > 0).length;
  log(`ready ${innerWidth}x${innerHeight} dpr=${devicePixelRatio} images=${loaded}/${images.length}`
    + ` lit=${lit.filter(Boolean).length}/${lit.length} font=${document.fonts.check("700 20px Fredoka")}`
    + ` presets=${presets.model.factory.length}+${presets.model.user.length}`);
  document.body.classList.add("loaded");
}

// A failed start goes to the page log as an uncaught error would, with the place it was thrown.
main().catch((e) => {
  const at = /\(?(\S+?):(\d+):\d+\)?$/m.exec(String(e?.stack ?? "").split("\n").slice(1).join("\n"));
  log(`error: Uncaught (in promise) ${e}${at ? ` at ${at[1]}:${at[2]}` : ""}`);
});
