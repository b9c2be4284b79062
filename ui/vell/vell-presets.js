// The page's preset model: a mirror of the processor's presets object, whether the sound was
// edited since the current preset loaded, the two A/B slots, and undo availability from "levels".
// The processor owns the presets; this model draws nothing and calls the page back.
import { native, param, levels } from "./vell.js";

const round4 = (v) => Math.round(v * 10000) / 10000;

// Numbers from the processor went through single precision and four decimals.
function same(a, b) {
  if (typeof a === "number" && typeof b === "number") {
    return Math.abs(a - b) <= 0.001 * Math.max(1, Math.abs(a), Math.abs(b));
  }
  return a === b;
}

const hasOwn = (o, key) => Object.prototype.hasOwnProperty.call(o, key);

// Actions that must not overlap: each one waits until the promise the one before it returned has
// settled (answered or failed); with nothing pending it runs at once.
function inTurn() {
  let busy = null;
  return (action) => {
    const result = busy ? busy.then(action) : action();
    if (!result) return result;
    const done = Promise.resolve(result).then(() => { if (busy === done) busy = null; },
                                              () => { if (busy === done) busy = null; });
    busy = done;
    return result;
  };
}

function presetForm(p) {
  if (p.kind === "toggle") return p.value();
  if (p.kind === "choice") return (p.props.choices || [])[p.value()];
  return round4(p.value());
}

export function presetModel({ onChange = () => {}, ab } = {}) {
  const model = {
    factory: [],
    user: [],
    current: { kind: "factory", name: "Default" },
    keep: ["bypass"],
    version: "",
    edited: false,
    canUndo: false,
    canRedo: false,
    ab: ab && (ab.side === "A" || ab.side === "B") ? ab : { side: "A", A: null, B: null },
  };

  const data = window.__JUCE__.initialisationData;
  const relayIds = [...data.__juce__sliders, ...data.__juce__toggles, ...data.__juce__comboBoxes];
  let ids = [];
  let serial = null;
  let queued = false;
  const keepIds = () => { ids = relayIds.filter((id) => !model.keep.includes(id)); };
  keepIds();

  const values = () => Object.fromEntries(ids.map((id) => [id, presetForm(param(id))]));

  function currentPreset() {
    const list = model.current.kind === "factory" ? model.factory : model.user;
    return list.find((p) => p && p.name === model.current.name);
  }

  function check() {
    queued = false;
    const preset = currentPreset();
    const given = preset && preset.values && typeof preset.values === "object" ? preset.values : null;
    const now = values();
    model.edited = !!given && ids.some((id) => hasOwn(given, id) && !same(given[id], now[id]));
    onChange(model);
  }

  // Parameter echoes arrive one by one: one check per frame is enough.
  function queueCheck() {
    if (queued) return;
    queued = true;
    requestAnimationFrame(check);
  }

  function take(answer) {
    if (!answer || typeof answer !== "object") return answer;
    model.factory = Array.isArray(answer.factory) ? answer.factory : [];
    model.user = Array.isArray(answer.user) ? answer.user : [];
    if (answer.current && typeof answer.current === "object") model.current = answer.current;
    model.version = typeof answer.version === "string" ? answer.version : "";
    if (Array.isArray(answer.keep)) model.keep = answer.keep;
    keepIds();
    queueCheck();
    return answer;
  }

  const list = () => [
    ...model.factory.map((p) => ({ ...p, kind: "factory" })),
    ...model.user.map((p) => ({ ...p, kind: "user" })),
  ];

  const refresh = () => native.presets().then(take);
  const loadNow = (kind, name) => native.loadPreset(kind, name).then(take);

  function stepNow(d) {
    const all = list();
    const n = all.length;
    if (!n) return Promise.resolve();
    const { kind, name } = model.current;
    const i = all.findIndex((p) => p.kind === kind && p.name === name);
    const target = i < 0 ? 0 : (((i + d) % n) + n) % n;
    return loadNow(all[target].kind, all[target].name);
  }

  // Loads and steps take turns: a step starts from the preset the load before it made current,
  // once its answer is in, so quick clicks or wheel notches move as many places.
  const loading = inTurn();
  const load = (kind, name) => loading(() => loadNow(kind, name));
  const step = (d) => loading(() => stepNow(d));

  function onLevels(l) {
    if (!l || typeof l !== "object") return;
    if (!!l.canUndo !== model.canUndo || !!l.canRedo !== model.canRedo) {
      model.canUndo = !!l.canUndo;
      model.canRedo = !!l.canRedo;
      onChange(model);
    }
    // A new revision means a preset was loaded, saved or deleted somewhere (the host's program
    // menu, another editor window, or this page itself).
    if (l.preset !== undefined && l.preset !== serial) {
      if (serial !== null) refresh();
      serial = l.preset;
    }
  }

  const ready = refresh().then(() => {
    for (const id of relayIds) param(id).onChange(queueCheck);
    levels(onLevels);
  });

  const other = () => (model.ab.side === "A" ? "B" : "A");

  // Returns the "applyValues" call it made, if any.
  function switchAB() {
    const abState = model.ab;
    const to = other();
    abState[abState.side] = values();
    // The first visit of a slot takes the current sound, so the first switch is silent.
    const sent = abState[to] ? native.applyValues(abState[to]) : null;
    if (!sent) abState[to] = values();
    abState.side = to;
    onChange(model);
    return sent;
  }

  // Both A/B operations store the sound playing now, which after a switch is only there once its
  // values have come back (the answer of its "applyValues" follows the parameter echoes): a rapid
  // second click waits for them.
  const switching = inTurn();

  return {
    model,
    values,
    list,
    ready,
    refresh,
    load,
    step,
    save: (name) => native.savePreset(name).then((answer) => {
      take(answer);
      return answer && typeof answer.saved === "string" ? answer.saved : "";
    }),
    remove: (name) => native.deletePreset(name).then(take),
    reveal: () => native.revealPresets(),
    reset: () => load("factory", model.factory.length ? model.factory[0].name : "Default"),
    toggleAB: () => { switching(switchAB); },
    copyAB: () => {
      switching(() => {
        model.ab[other()] = values();
        onChange(model);
      });
    },
    undo: () => native.undo(),
    redo: () => native.redo(),
  };
}
