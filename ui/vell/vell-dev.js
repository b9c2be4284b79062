// Browser-only stand-in for JUCE's native backend, so the page runs with no plug-in: relays from
// the parameter mirror (window.VELL_PARAMS), the native functions with their answer shapes, undo,
// presets and page state in localStorage, and emulated "levels". Inside the plug-in JUCE defines
// window.__JUCE__ before any page script runs, and this script only loads the alignment overlay.
(function () {
  "use strict";

  const query = new URLSearchParams(location.search);
  const script = document.currentScript;

  if (query.has("align")) {
    const overlay = new URL("vell-align.js", script ? script.src : location.href).href;
    const load = () => {
      const s = document.createElement("script");
      s.type = "module";
      s.src = overlay;
      document.head.appendChild(s);
    };
    if (document.readyState === "complete") load();
    else window.addEventListener("load", load, { once: true });
  }

  if (window.__JUCE__) return;

  const mirror = window.VELL_PARAMS || {};
  const sliders = mirror.sliders || {}, toggles = mirror.toggles || {}, combos = mirror.combos || {};
  const VERSION = "0.1.0";
  const UI_KEY = "vell-ui-" + location.pathname;
  const USER_KEY = "vell-user-presets-" + location.pathname;
  const LEVELS_MS = 1000 / 30;

  const has = (o, key) => Object.prototype.hasOwnProperty.call(o, key);
  const isLog = (s) => s.start > 0 && (s.label === "Hz" || s.log === true);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const comboNorm = (c, index) => index / Math.max(1, c.choices.length - 1);
  const comboIndex = (c, norm) => Math.round(norm * Math.max(1, c.choices.length - 1));

  // Emulated parameter state: sliders hold the real value, toggles a boolean, combos the index
  // normalised as JUCE's combo-box relay carries it.
  const values = {};
  for (const [id, s] of Object.entries(sliders)) values[id] = s.def;
  for (const [id, t] of Object.entries(toggles)) values[id] = !!t.def;
  for (const [id, c] of Object.entries(combos)) values[id] = comboNorm(c, c.def);

  // -------------------------------------------------------------------------------------------
  // Event delivery to the page, always deferred like the real backend's.

  const listeners = new Map();
  let nextToken = 0;

  function deliver(id, payload) {
    const copy = payload === undefined ? undefined : JSON.parse(JSON.stringify(payload));
    setTimeout(() => {
      const list = listeners.get(id);
      if (list) for (const fn of [...list.values()]) fn(copy);
    }, 0);
  }

  const relayId = (id) => (has(sliders, id) ? "__juce__slider" : has(toggles, id) ? "__juce__toggle" : "__juce__comboBox") + id;

  function sendValue(id) {
    deliver(relayId(id), { eventType: "valueChanged", value: values[id] });
  }

  const sendAllValues = () => Object.keys(values).forEach(sendValue);

  function sendProperties(id) {
    let props;
    if (has(sliders, id)) {
      const s = sliders[id];
      props = { start: s.start, end: s.end, skew: s.skew ?? 1, label: s.label ?? "", name: s.name,
                numSteps: 0x7fffffff, interval: 0, parameterIndex: -1 };
    } else if (has(toggles, id)) {
      props = { name: toggles[id].name, parameterIndex: -1 };
    } else {
      props = { name: combos[id].name, choices: [...combos[id].choices], parameterIndex: -1 };
    }
    deliver(relayId(id), { eventType: "propertiesChanged", ...props });
  }

  // -------------------------------------------------------------------------------------------
  // Undo: a snapshot of all values per step. A gesture's snapshot is taken at its start and kept
  // only once something changes, so a press without a move is no step.

  const undoStack = [], redoStack = [];
  const openGestures = new Set();
  let gestureSnapshot = null;
  const snapshot = () => ({ ...values });

  function pushUndo(snap) {
    undoStack.push(snap);
    redoStack.length = 0;
  }

  function relayValueChanged(id, value) {
    if (has(toggles, id)) value = !!value;
    else if (typeof value !== "number" || !Number.isFinite(value)) return;
    if (values[id] === value) return;
    if (openGestures.size) {
      if (gestureSnapshot) pushUndo(gestureSnapshot);
      gestureSnapshot = null;
    } else {
      pushUndo(snapshot());
    }
    values[id] = value;
  }

  function handleRelay(id, payload) {
    switch (payload && payload.eventType) {
      case "requestInitialUpdate":
        sendProperties(id);
        sendValue(id);
        break;
      case "sliderDragStarted":
        if (!openGestures.size) gestureSnapshot = snapshot();
        openGestures.add(id);
        break;
      case "sliderDragEnded":
        openGestures.delete(id);
        if (!openGestures.size) gestureSnapshot = null;
        break;
      case "valueChanged":
        relayValueChanged(id, payload.value);
        break;
    }
  }

  function undoRedo(from, to) {
    const snap = from.pop();
    if (!snap) return;
    to.push(snapshot());
    Object.assign(values, snap);
    sendAllValues();
  }

  // -------------------------------------------------------------------------------------------
  // Preset form of values (a choice by its text, a toggle as a boolean, a number in its unit) and
  // its application, with the plug-in's conversions.

  function presetForm(id, v = values[id]) {
    if (has(sliders, id)) return Math.round(v * 10000) / 10000;
    if (has(toggles, id)) return v;
    return combos[id].choices[comboIndex(combos[id], v)];
  }

  function defaultValue(id) {
    if (has(sliders, id)) return sliders[id].def;
    if (has(toggles, id)) return !!toggles[id].def;
    return comboNorm(combos[id], combos[id].def);
  }

  function fromPresetForm(id, v) {
    if (has(sliders, id)) {
      const s = sliders[id];
      const n = typeof v === "boolean" ? (v ? s.end : s.start) : parseFloat(v);
      return clamp(Number.isFinite(n) ? n : 0, Math.min(s.start, s.end), Math.max(s.start, s.end));
    }
    if (has(toggles, id)) {
      if (typeof v === "boolean") return v;
      const n = parseFloat(v);
      return Number.isFinite(n) && n >= 0.5;
    }
    const c = combos[id];
    let index;
    if (typeof v === "string") {
      index = Math.max(0, c.choices.findIndex((name) => name.toLowerCase() === v.toLowerCase()));
    } else {
      const n = Number(v);
      index = clamp(Math.round(Number.isFinite(n) ? n : 0), 0, c.choices.length - 1);
    }
    return comboNorm(c, index);
  }

  const presetIds = () => Object.keys(values).filter((id) => !presets.keep.includes(id));

  function applyValues(given, withDefaults) {
    pushUndo(snapshot());
    for (const id of presetIds()) {
      if (has(given, id)) values[id] = fromPresetForm(id, given[id]);
      else if (withDefaults) values[id] = defaultValue(id);
    }
    sendAllValues();
  }

  // -------------------------------------------------------------------------------------------
  // Presets: the factory list from "presets.json", user presets in localStorage.

  const presets = { factory: [], user: [], keep: ["bypass"], current: { kind: "factory", name: "Default" } };
  let revision = 0;

  function storage(key, value) {
    try {
      if (value === undefined) return localStorage.getItem(key);
      localStorage.setItem(key, value);
    } catch (e) {
      console.warn("[vell-dev] localStorage unavailable:", e.message);
    }
    return null;
  }

  function readUserPresets() {
    try {
      const list = JSON.parse(storage(USER_KEY) || "[]");
      if (!Array.isArray(list)) return [];
      return list.filter((p) => p && typeof p.name === "string")
                 .map((p) => ({ name: p.name, category: "User",
                                values: p.values && typeof p.values === "object" ? p.values : {} }));
    } catch {
      return [];
    }
  }

  const byName = (a, b) => a.name.localeCompare(b.name, undefined, { numeric: true, sensitivity: "base" });

  function writeUserPresets() {
    presets.user.sort(byName);
    storage(USER_KEY, JSON.stringify(presets.user));
  }

  const factoryReady = fetch("presets.json")
    .then((r) => (r.ok ? r.json() : null))
    .catch(() => null)
    .then((file) => {
      const list = file && Array.isArray(file.presets) ? file.presets : [];
      presets.factory = list.map((p) => ({ name: String(p.name), category: p.category || "",
                                           values: p.values && typeof p.values === "object" ? p.values : {} }));
      presets.keep = ["bypass", ...(file && Array.isArray(file.keep) ? file.keep : [])];
      presets.current = { kind: "factory", name: presets.factory.length ? presets.factory[0].name : "Default" };
      presets.user = readUserPresets().sort(byName);
    });

  // A preset with every id outside the keep list, defaults filled in.
  function fullPreset(p) {
    const full = {};
    for (const id of presetIds()) {
      const named = has(p.values, id);
      full[id] = presetForm(id, named ? fromPresetForm(id, p.values[id]) : defaultValue(id));
    }
    return { name: p.name, category: p.category, values: full };
  }

  const presetsObject = () => ({
    factory: presets.factory.map(fullPreset),
    user: presets.user.map(fullPreset),
    current: { ...presets.current },
    keep: [...presets.keep],
    version: VERSION,
  });

  function cleanName(name) {
    const trimmed = String(name ?? "").trim().replace(/[\\/:*?"<>|]/g, "");
    return Array.from(trimmed).slice(0, 64).join("").trim();
  }

  const nothing = () => undefined;

  const functions = {
    defaults() {
      const d = {};
      for (const [id, s] of Object.entries(sliders)) {
        d[id] = isLog(s) ? Math.log(s.def / s.start) / Math.log(s.end / s.start)
                         : Math.pow((s.def - s.start) / (s.end - s.start), s.skew ?? 1);
      }
      for (const [id, t] of Object.entries(toggles)) d[id] = t.def ? 1 : 0;
      for (const [id, c] of Object.entries(combos)) d[id] = comboNorm(c, c.def);
      return d;
    },
    undo() { undoRedo(undoStack, redoStack); },
    redo() { undoRedo(redoStack, undoStack); },
    getUiState: () => storage(UI_KEY) || "",
    setUiState(text) { storage(UI_KEY, text === undefined || text === null ? "" : String(text)); },
    setStageSize: nothing,
    setWindowWidth: nothing,
    async presets() {
      await factoryReady;
      return presetsObject();
    },
    async loadPreset(kind, name) {
      await factoryReady;
      const isFactory = kind === "factory";
      const found = (isFactory ? presets.factory : presets.user).find((p) => p.name === String(name ?? ""));
      if (found) {
        applyValues(found.values, true);
        presets.current = { kind: isFactory ? "factory" : "user", name: found.name };
        revision++;
      }
      return presetsObject();
    },
    async savePreset(name) {
      await factoryReady;
      const saved = cleanName(name);
      if (!saved) return { ...presetsObject(), saved: "" };
      const stored = {};
      for (const id of presetIds()) stored[id] = presetForm(id);
      presets.user = presets.user.filter((p) => p.name !== saved);
      presets.user.push({ name: saved, category: "User", values: stored });
      writeUserPresets();
      presets.current = { kind: "user", name: saved };
      revision++;
      return { ...presetsObject(), saved };
    },
    async deletePreset(name) {
      await factoryReady;
      const target = String(name ?? "");
      presets.user = presets.user.filter((p) => p.name !== target);
      writeUserPresets();
      if (presets.current.kind === "user" && presets.current.name === target) {
        presets.current = { kind: "factory", name: presets.factory.length ? presets.factory[0].name : "Default" };
        revision++;
      }
      return presetsObject();
    },
    revealPresets() { console.log("[vell-dev] reveal presets folder"); },
    async applyValues(given) {
      await factoryReady;
      if (given && typeof given === "object" && !Array.isArray(given)) applyValues(given, false);
    },
    vellLog(text) { console.log("[vellLog] " + (text ?? "")); },
  };

  // Calls are answered in call order, as the plug-in answers each before taking the next.
  let calls = Promise.resolve();

  function invoke({ name, params, resultId }) {
    const fn = has(functions, name) ? functions[name] : null;
    if (!fn) {
      console.warn(`[vell-dev] no native function '${name}'`);
      return;
    }
    const complete = (result) => deliver("__juce__complete", { promiseId: resultId, result: result ?? null });
    calls = calls.then(() => fn(...(Array.isArray(params) ? params : []))).then(complete, (e) => {
      console.error("[vell-dev]", name, e);
      complete(null);
    });
  }

  // -------------------------------------------------------------------------------------------

  const relayPrefixes = ["__juce__slider", "__juce__toggle", "__juce__comboBox"];

  window.__JUCE__ = {
    initialisationData: {
      __juce__platform: [],
      __juce__functions: Object.keys(functions),
      __juce__sliders: Object.keys(sliders),
      __juce__toggles: Object.keys(toggles),
      __juce__comboBoxes: Object.keys(combos),
    },
    backend: {
      addEventListener(id, fn) {
        if (!listeners.has(id)) listeners.set(id, new Map());
        const token = nextToken++;
        listeners.get(id).set(token, fn);
        return [id, token];
      },
      removeEventListener([id, token]) {
        const list = listeners.get(id);
        if (list) list.delete(token);
      },
      // The page's messages.
      emitEvent(id, payload) {
        if (id === "__juce__invoke") {
          invoke(payload || {});
          return;
        }
        const prefix = relayPrefixes.find((pre) => id.startsWith(pre));
        const param = prefix && id.slice(prefix.length);
        if (param && has(values, param) && relayId(param) === id) handleRelay(param, payload);
      },
      emitByBackend: deliver,
    },
  };

  // Emulated meters, in the shape of the plug-in's "levels" event.
  const still = query.has("still");
  let t = 0;
  setInterval(() => {
    t += 1 / 30;
    const r = Math.random();
    const input = still ? 0.11 : Math.max(0, 0.1 + 0.05 * Math.sin(0.8 * t) + 0.03 * Math.sin(7.3 * t) * r);
    const d = has(sliders, "drive") ? values.drive / 10 : 0.3;
    deliver("levels", {
      in: input,
      out: Math.min(1.2, input * (0.9 + 0.8 * d)),
      canUndo: undoStack.length > 0,
      canRedo: redoStack.length > 0,
      preset: revision,
    });
  }, LEVELS_MS);
})();
