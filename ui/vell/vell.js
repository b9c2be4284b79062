// Shared runtime of the plug-in pages: native functions, the stage, parameter wrappers with their
// tapers, texts and gestures, control behaviours, help bubbles, undo keys, page state and levels.
// It draws nothing itself; the page passes drawing callbacks.
import { getNativeFunction, getSliderState, getToggleState, getComboBoxState } from "../juce/index.js";

export const FRAME_MARGIN = 0.035;

const DRAG_RANGE = 320, DRAG_RANGE_FINE = 1600;      // stage pixels for the full range
const WHEEL_STEP = 0.012, WHEEL_STEP_FINE = 0.002, WHEEL_GESTURE_MS = 350;
const KEY_STEP = 0.02, KEY_STEP_FINE = 0.002;
const TIP_DELAY = 700, TIP_GAP = 10, TIP_BELOW_LIMIT = 160;

let stageEl = null;
let stageW = 1536, stageH = 1024;
let box = null;
let pad = 0;
let scale = 1;
let fitting = false;
const cache = new Map();
let defaults = {};
let tipEl = null, tipTimer = 0;

export const clamp = (v, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));

const NATIVE_NAMES = [
  "defaults", "undo", "redo", "getUiState", "setUiState", "setStageSize", "setWindowWidth", "vellLog",
  "presets", "loadPreset", "savePreset", "deletePreset", "revealPresets", "applyValues",
];
export const native = Object.fromEntries(NATIVE_NAMES.map((name) => [name, getNativeFunction(name)]));

export const log = (m) => native.vellLog(String(m));

window.addEventListener("error", (e) => log(`error: ${e.message} at ${e.filename}:${e.lineno}`));

export const ready = native.defaults().then((answer) => {
  defaults = answer && typeof answer === "object" ? answer : {};
  return defaults;
});

// ---------------------------------------------------------------------------------------------
// Stage: a fixed design surface scaled as one unit into the window, framed by an even margin.

export const stageScale = () => scale;

// The window's rectangle in stage pixels.
function view() {
  if (!box) return { x: 0, y: 0, w: stageW, h: stageH };
  const x = box.left - pad, y = box.top - pad;
  return { x, y, w: box.right - box.left + 2 * pad, h: stageH + pad - y };
}

function fit() {
  if (!stageEl) return;
  const v = view();
  const iw = window.innerWidth, ih = window.innerHeight;
  scale = Math.min(iw / v.w, ih / v.h);
  const ox = (iw - v.w * scale) / 2 - v.x * scale;
  const oy = (ih - v.h * scale) / 2 - v.y * scale;
  stageEl.style.width = `${stageW}px`;
  stageEl.style.height = `${stageH + pad}px`;
  stageEl.style.transform = `translate(${ox}px, ${oy}px) scale(${scale})`;
}

const sendStageSize = () => {
  const v = view();
  return native.setStageSize(v.w, v.h);
};

export function stage(el, w, h, contentBox) {
  stageEl = el;
  stageW = w;
  stageH = h;
  box = contentBox || null;
  pad = box ? Math.round(FRAME_MARGIN * (box.right - box.left)) : 0;
  if (!fitting) window.addEventListener("resize", fit);
  fitting = true;
  fit();
  if (box) sendStageSize();
}

export function setStageHeight(h) {
  stageH = h;
  fit();
  return sendStageSize();
}

// ---------------------------------------------------------------------------------------------
// Tapers. JUCE reports start, end and skew but not the plug-in's own mapping, so frequency ranges
// are recognised by their label (or the parameter mirror's log flag).

function isLog(id, props) {
  if (!(props.start > 0)) return false;
  if (props.label === "Hz") return true;
  return window.VELL_PARAMS?.sliders?.[id]?.log === true;
}

function toNorm(id, props, v) {
  const { start, end, skew } = props;
  if (end === start) return 0;
  if (isLog(id, props)) return clamp(Math.log(v / start) / Math.log(end / start));
  return clamp(Math.pow(clamp((v - start) / (end - start)), skew));
}

function fromNorm(id, props, n) {
  const { start, end, skew } = props;
  if (isLog(id, props)) return start * Math.pow(end / start, n);
  return start + (end - start) * Math.pow(n, 1 / skew);
}

// ---------------------------------------------------------------------------------------------
// Parameter wrappers, one per id for the page's lifetime.

function kindOf(id) {
  const data = window.__JUCE__.initialisationData;
  if (data.__juce__toggles.includes(id)) return "toggle";
  if (data.__juce__comboBoxes.includes(id)) return "choice";
  return "slider";
}

export function param(id) {
  const cached = cache.get(id);
  if (cached) return cached;

  const kind = kindOf(id);
  const state = kind === "toggle" ? getToggleState(id)
              : kind === "choice" ? getComboBoxState(id)
              : getSliderState(id);
  const listeners = new Set();
  const fire = () => { for (const entry of [...listeners]) entry.fn(p); };
  const choiceCount = () => (state.properties.choices || []).length;
  let depth = 0;

  const p = {
    id,
    kind,
    state,
    get props() { return state.properties; },
    get known() {
      const name = state.properties.name;
      return name !== undefined && name !== null && name !== "";
    },
    onChange(fn) {
      const entry = { fn };
      listeners.add(entry);
      fn(p);
      return () => listeners.delete(entry);
    },
    value() {
      if (kind === "toggle") return !!state.getValue();
      if (kind === "choice") return Math.round(state.value * Math.max(0, choiceCount() - 1));
      return state.getScaledValue();
    },
    norm() {
      if (kind === "toggle") return p.value() ? 1 : 0;
      if (kind === "choice") return p.value() / Math.max(1, choiceCount() - 1);
      return toNorm(id, state.properties, p.value());
    },
    setNorm(n) {
      n = clamp(n);
      if (kind === "toggle") {
        state.setValue(n >= 0.5);
      } else if (kind === "choice") {
        state.setChoiceIndex(Math.round(n * Math.max(1, choiceCount() - 1)));
      } else {
        // JUCE's library maps this linear position back to v and sends v itself, so the
        // plug-in receives the real value and applies its own mapping.
        const props = state.properties;
        const v = fromNorm(id, props, n);
        const span = props.end - props.start;
        state.setNormalisedValue(span ? Math.pow(clamp((v - props.start) / span), props.skew) : 0);
      }
      fire();
    },
    set(v) {
      if (kind === "slider") return p.setNorm(toNorm(id, state.properties, v));
      if (kind === "toggle") state.setValue(!!v);
      else state.setChoiceIndex(v);
      fire();
    },
    // JUCE asserts on nested drag starts and unmatched ends, and the host's automation touch
    // would end early: overlapping gestures from different controls reach it as one.
    begin() { if (kind === "slider" && depth++ === 0) state.sliderDragStarted(); },
    end() { if (kind === "slider" && depth > 0 && --depth === 0) state.sliderDragEnded(); },
    defaultNorm() {
      const d = defaults[id];
      return typeof d === "number" && Number.isFinite(d) ? d : 0;
    },
    format() { return formatValue(p); },
  };
  state.valueChangedEvent.addListener(fire);
  state.propertiesChangedEvent.addListener(fire);
  cache.set(id, p);
  return p;
}

// ---------------------------------------------------------------------------------------------
// Texts

export function formatValue(p) {
  if (p.kind === "toggle") return p.value() ? "On" : "Off";
  if (p.kind === "choice") return (p.props.choices || [])[p.value()] ?? "";
  const v = p.value();
  const { label, end } = p.props;
  if (label === "%") return `${Math.round(end <= 1 ? v * 100 : v)}%`;
  if (label === "Hz") {
    if (v >= 10000) return `${(v / 1000).toFixed(1)} kHz`;
    if (v >= 1000) return `${(v / 1000).toFixed(2)} kHz`;
    return `${Math.round(v)} Hz`;
  }
  if (label === "dB") return `${v > 0.05 ? "+" : ""}${v.toFixed(1)} dB`;
  return v.toFixed(1);
}

const ENTRY = /^([+-]?\d*\.?\d+)\s*(khz|k|hz|db|%|ms|s|x|×|ct|cents)?$/;

// A typed value in the control's units as a real value, or null when the text is not one.
export function parseValue(p, text) {
  const t = String(text ?? "").trim().toLowerCase().replace(/\u2212/g, "-").replace(",", ".");
  const m = ENTRY.exec(t);
  if (!m) return null;
  let v = Number(m[1]);
  const unit = m[2];
  const { label, start, end } = p.props;
  if (unit === "k" || unit === "khz") v *= 1000;
  else if (unit === "s" && label === "ms") v *= 1000;
  else if (unit === "ms" && label === "s") v /= 1000;
  if (label === "%" && end <= 1) v /= 100;
  if (p.kind === "slider") v = clamp(v, Math.min(start, end), Math.max(start, end));
  return v;
}

// ---------------------------------------------------------------------------------------------
// Control behaviours

export function knob(el, id, { draw, onActive, text } = {}) {
  const p = param(id);
  el.tabIndex = 0;
  el.setAttribute("role", "slider");
  el.setAttribute("aria-valuemin", "0");
  el.setAttribute("aria-valuemax", "100");

  p.onChange(() => {
    if (!p.known) return;
    const n = p.norm();
    if (draw) draw(n);
    el.setAttribute("aria-label", p.props.name);
    el.setAttribute("aria-valuenow", String(Math.round(n * 100)));
    el.setAttribute("aria-valuetext", text ? text(p) : p.format());
  });

  let dragging = false, wheeling = false, active = false;
  const updateActive = () => {
    const on = dragging || wheeling;
    if (on === active) return;
    active = on;
    el.classList.toggle("active", on);
    if (onActive) onActive(on);
  };

  // One action, one gesture: a press, key or double-click closes an open wheel burst first,
  // and wheel notches and keys during a drag are part of the drag.
  let drag = null, wheelTimer = 0;
  const endWheel = () => {
    if (!wheelTimer) return;
    clearTimeout(wheelTimer);
    wheelTimer = 0;
    p.end();
    wheeling = false;
    updateActive();
  };
  // Sets a position inside the drag under way, whose anchor takes the change along so the next
  // move keeps it; otherwise as a gesture of its own.
  const nudge = (n) => {
    if (drag) {
      const was = p.norm();
      p.setNorm(n);
      drag.a += p.norm() - was;
      return;
    }
    endWheel();
    p.begin();
    p.setNorm(n);
    p.end();
  };

  el.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || drag) return;
    endWheel();
    el.setPointerCapture(e.pointerId);
    drag = { pointer: e.pointerId, x: e.clientX, y: e.clientY, a: p.norm() };
    p.begin();
    dragging = true;
    updateActive();
  });
  el.addEventListener("pointermove", (e) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    const d = ((e.clientX - drag.x) - (e.clientY - drag.y)) / stageScale();
    const n = drag.a + d / (e.shiftKey ? DRAG_RANGE_FINE : DRAG_RANGE);
    // Past an end the anchor follows the pointer, so turning back acts at once.
    if (n < 0 || n > 1) Object.assign(drag, { x: e.clientX, y: e.clientY, a: clamp(n) });
    p.setNorm(n);
  });
  const release = (e) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    drag = null;
    p.end();
    dragging = false;
    updateActive();
  };
  el.addEventListener("pointerup", release);
  el.addEventListener("pointercancel", release);
  el.addEventListener("lostpointercapture", release);

  el.addEventListener("dblclick", () => nudge(p.defaultNorm()));

  el.addEventListener("wheel", (e) => {
    e.preventDefault();
    const step = -Math.sign(e.deltaY) * (e.shiftKey ? WHEEL_STEP_FINE : WHEEL_STEP);
    if (drag) return nudge(p.norm() + step);
    if (wheelTimer) {
      clearTimeout(wheelTimer);
    } else {
      p.begin();
      wheeling = true;
      updateActive();
    }
    p.setNorm(p.norm() + step);
    wheelTimer = setTimeout(endWheel, WHEEL_GESTURE_MS);
  }, { passive: false });

  el.addEventListener("keydown", (e) => {
    const sign = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 }[e.key];
    if (!sign) return;
    e.preventDefault();
    nudge(p.norm() + sign * (e.shiftKey ? KEY_STEP_FINE : KEY_STEP));
  });

  el.addEventListener("pointerenter", () => el.classList.add("hover"));
  el.addEventListener("pointerleave", () => el.classList.remove("hover"));
  return p;
}

const isPressKey = (e) => e.key === " " || e.key === "Enter";

export function toggle(el, id, { draw, label, invert = false } = {}) {
  const p = param(id);
  el.tabIndex = 0;
  el.setAttribute("role", "switch");
  p.onChange(() => {
    const on = p.value();
    if (draw) draw(on);
    el.setAttribute("aria-checked", String(invert ? !on : on));
    const name = label ?? (p.known ? p.props.name : null);
    if (name) el.setAttribute("aria-label", name);
  });
  el.addEventListener("click", () => p.set(!p.value()));
  el.addEventListener("keydown", (e) => {
    if (!isPressKey(e)) return;
    e.preventDefault();
    p.set(!p.value());
  });
  return p;
}

export function choice(els, id, { draw } = {}) {
  const p = param(id);
  const items = [...els];
  items.forEach((el, i) => {
    el.tabIndex = 0;
    el.setAttribute("role", "radio");
    el.addEventListener("click", () => p.set(i));
    el.addEventListener("keydown", (e) => {
      if (!isPressKey(e)) return;
      e.preventDefault();
      p.set(i);
    });
  });
  p.onChange(() => {
    const index = p.value();
    items.forEach((el, i) => el.setAttribute("aria-checked", String(i === index)));
    if (draw) draw(index);
  });
  return p;
}

// ---------------------------------------------------------------------------------------------
// Help bubbles: one shared element, placed in stage pixels.

function tipElement() {
  if (!tipEl) {
    tipEl = document.createElement("div");
    tipEl.className = "vell-tip";
    tipEl.setAttribute("role", "tooltip");
    (stageEl || document.body).appendChild(tipEl);
  }
  return tipEl;
}

function hideTip() {
  clearTimeout(tipTimer);
  tipTimer = 0;
  if (tipEl) tipEl.classList.remove("show");
}

export function tip(el, text, { delay = TIP_DELAY, side = "auto" } = {}) {
  const show = () => {
    tipTimer = 0;
    const t = typeof text === "function" ? text() : text;
    if (!t) return;
    const bubble = tipElement();
    bubble.textContent = t;
    const frame = (stageEl || document.body).getBoundingClientRect();
    const s = stageEl ? scale : 1;
    const r = el.getBoundingClientRect();
    const top = (r.top - frame.top) / s, bottom = (r.bottom - frame.top) / s;
    const below = side === "below" || (side === "auto" && top < TIP_BELOW_LIMIT);
    bubble.style.left = `${(r.left + r.width / 2 - frame.left) / s}px`;
    bubble.style.top = `${below ? bottom + TIP_GAP : top - TIP_GAP}px`;
    bubble.classList.toggle("below", below);
    bubble.classList.add("show");
  };
  el.addEventListener("pointerenter", (e) => {
    if (e.buttons) return;
    clearTimeout(tipTimer);
    tipTimer = setTimeout(show, delay);
  });
  for (const type of ["pointerleave", "pointerdown", "wheel"]) el.addEventListener(type, hideTip, { passive: true });
}

// ---------------------------------------------------------------------------------------------
// Undo and redo keys. A field that stops a key's propagation keeps its own undo.

window.addEventListener("keydown", (e) => {
  if (!(e.ctrlKey || e.metaKey) || String(e.key).toLowerCase() !== "z") return;
  e.preventDefault();
  if (e.shiftKey) native.redo();
  else native.undo();
});

// ---------------------------------------------------------------------------------------------
// Levels and page state

export const levels = (fn) => window.__JUCE__.backend.addEventListener("levels", fn);

export function loadUiState() {
  return native.getUiState().then((text) => {
    try {
      const o = JSON.parse(text || "{}");
      // Anything but a plain object cannot be a page state.
      return o && typeof o === "object" && !Array.isArray(o) ? o : {};
    } catch {
      return {};
    }
  });
}

export const saveUiState = (o) => native.setUiState(JSON.stringify(o));
