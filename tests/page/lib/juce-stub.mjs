// A scripted stand-in for the plug-in's side of JUCE's web view, installed before the page loads,
// so the page runs with JUCE's real frontend library ("juce/index.js") against a known backend.
// It speaks the wire protocol of JUCE's web browser component: the page posts JSON texts
// {eventId, payload} through window.__JUCE__.postMessage, and the backend answers through
// window.__JUCE__.backend.emitByBackend(eventId, jsonText), always in a later task. It records every
// message, answers the native functions, plays the parameter attachments (initial updates,
// echoes of changed values, gestures as undo transactions), keeps a preset library the way the
// processor does (factory presets, user presets, the current preset and its revision) and sends
// updates and "levels" on demand.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// The plug-in's parameters in host order, as the relays and attachments describe them.
export const PLUGIN_PARAMS = [
  { id: 'style', kind: 'choice', name: 'Style', choices: ['Tape', 'Tube', 'Transformer', 'Triode', 'Pentode'], def: 0 },
  { id: 'drive', kind: 'slider', name: 'Drive', start: 0, end: 10, label: '', def: 3 },
  { id: 'punish', kind: 'slider', name: 'Punish', start: 0, end: 10, label: '', def: 0 },
  { id: 'bias', kind: 'slider', name: 'Bias', start: -1, end: 1, label: '', def: 0 },
  { id: 'lowcut', kind: 'slider', name: 'Low Cut', start: 20, end: 1000, label: 'Hz', def: 20, log: true },
  { id: 'thump', kind: 'toggle', name: 'Thump', def: false },
  { id: 'tone', kind: 'slider', name: 'Tone', start: -12, end: 12, label: '', def: 0 },
  { id: 'highcut', kind: 'slider', name: 'High Cut', start: 1000, end: 20000, label: 'Hz', def: 20000, log: true },
  { id: 'steep', kind: 'toggle', name: 'Steep', def: false },
  { id: 'autogain', kind: 'toggle', name: 'Auto Gain', def: true },
  { id: 'quality', kind: 'choice', name: 'Quality', choices: ['2x', '4x', '8x'], def: 1 },
  { id: 'mix', kind: 'slider', name: 'Mix', start: 0, end: 1, label: '%', def: 1 },
  { id: 'output', kind: 'slider', name: 'Output', start: -24, end: 24, label: 'dB', def: 0 },
  { id: 'bypass', kind: 'toggle', name: 'Bypass', def: false },
];

// The native functions in registration order.
export const NATIVE_FUNCTIONS = [
  'defaults', 'undo', 'redo', 'getUiState', 'setUiState', 'setStageSize', 'setWindowWidth', 'presets',
  'loadPreset', 'savePreset', 'deletePreset', 'revealPresets', 'applyValues', 'vellLog',
];

// The compiled-in factory presets.
export const FACTORY_PRESETS = JSON.parse(readFileSync(fileURLToPath(new URL('../../../ui/presets.json', import.meta.url)), 'utf8'));

const RELAY_PREFIX = { slider: '__juce__slider', toggle: '__juce__toggle', choice: '__juce__comboBox' };

// Runs inside the page before any of its scripts.
function backendInPage(config) {
  const prefix = config.prefix;
  const params = new Map(config.params.map((p, index) => [p.id, { ...p, index, value: p.def }]));
  const byEvent = new Map([...params.values()].map((p) => [prefix[p.kind] + p.id, p]));
  const clamp = (v, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));

  const normalise = (p, v) => {
    if (p.kind === 'toggle') return v ? 1 : 0;
    if (p.kind === 'choice') return v / Math.max(1, p.choices.length - 1);
    if (p.log) return clamp(Math.log(v / p.start) / Math.log(p.end / p.start));
    return clamp((v - p.start) / (p.end - p.start));
  };
  // What the parameter stores for a value from the page (single precision, within its range).
  const store = (p, v) => {
    if (p.kind === 'toggle') return !!v;
    if (p.kind === 'choice') return Math.round(clamp(Number(v)) * (p.choices.length - 1));
    return Math.fround(clamp(Number(v), p.start, p.end));
  };
  const relayValue = (p) => (p.kind === 'slider' ? Math.fround(p.value)
                           : p.kind === 'toggle' ? p.value : Math.fround(normalise(p, p.value)));

  // Backend tasks run in order, each in a task of its own (not a timer, so a test clock
  // leaves them alone).
  const queue = [];
  const channel = new MessageChannel();
  channel.port1.onmessage = () => { const job = queue.shift(); if (job) job(); };
  const later = (job) => { queue.push(job); channel.port2.postMessage(0); };

  const emit = (eventId, payload) => later(() => {
    window.__JUCE__.backend.emitByBackend(eventId, JSON.stringify(payload === undefined ? null : payload));
  });

  const stub = {
    sent: [],
    transactions: [],
    ui: config.ui,
    answers: { ...config.answers },
    idle() {
      return new Promise((resolve) => later(function check() {
        if (queue.length) later(check); else resolve();
      }));
    },
    emit,
    value: (id) => params.get(id).value,
    // A change made on the plug-in's side (host automation, a preset): the attachment echoes it.
    host(id, value) {
      const p = params.get(id);
      p.value = p.kind === 'slider' ? Math.fround(value) : value;
      emit(prefix[p.kind] + id, { eventType: 'valueChanged', value: relayValue(p) });
    },
  };
  window.__juceStub = stub;

  function beginTransaction() {
    const last = stub.transactions[stub.transactions.length - 1];
    if (!last || last.length) stub.transactions.push([]);
  }

  function change(p, value) {
    if (normalise(p, value) === normalise(p, p.value)) return;
    p.value = value;
    if (!stub.transactions.length) stub.transactions.push([]);
    stub.transactions[stub.transactions.length - 1].push({ id: p.id, value });
    emit(prefix[p.kind] + p.id, { eventType: 'valueChanged', value: relayValue(p) });
  }

  function sendInitialUpdate(p) {
    const props = p.kind === 'slider'
      ? { start: p.start, end: p.end, skew: 1, name: p.name, label: p.label, numSteps: 0x7fffffff, interval: 0 }
      : p.kind === 'toggle' ? { name: p.name } : { name: p.name };
    props.parameterIndex = p.index;
    if (p.kind === 'choice') props.choices = [...p.choices];
    emit(prefix[p.kind] + p.id, { eventType: 'propertiesChanged', ...props });
    emit(prefix[p.kind] + p.id, { eventType: 'valueChanged', value: relayValue(p) });
  }

  function relayEvent(p, event) {
    switch (event && event.eventType) {
      case 'requestInitialUpdate': sendInitialUpdate(p); break;
      case 'sliderDragStarted': beginTransaction(); break;
      case 'sliderDragEnded': break;
      case 'valueChanged':
        // Toggles and choices are complete gestures; slider values join the open gesture.
        if (p.kind !== 'slider' && normalise(p, store(p, event.value)) !== normalise(p, p.value)) beginTransaction();
        change(p, store(p, event.value));
        break;
    }
  }

  // The preset library, with the processor's conversions between preset form and values.
  const keep = ['bypass', ...config.keep];
  const presetIds = () => config.params.map((p) => p.id).filter((id) => !keep.includes(id));
  const library = {
    factory: config.factory.map((p) => ({ name: p.name, category: p.category || '', values: p.values || {} })),
    user: config.user.map((p) => ({ name: p.name, category: 'User', values: p.values || {} })),
  };
  library.current = { kind: 'factory', name: library.factory[0]?.name ?? 'Default' };
  stub.serial = 0;

  const toPresetForm = (p, v) => (p.kind === 'slider' ? Math.round(Math.fround(v) * 10000) / 10000
                                : p.kind === 'toggle' ? !!v : p.choices[v]);
  function fromPresetForm(p, v) {
    if (p.kind === 'choice') {
      if (typeof v === 'string') return Math.max(0, p.choices.findIndex((c) => c.toLowerCase() === v.toLowerCase()));
      return Math.min(p.choices.length - 1, Math.max(0, Math.round(Number(v) || 0)));
    }
    if (typeof v === 'boolean') return p.kind === 'toggle' ? v : v ? p.end : p.start;
    if (p.kind === 'toggle') return (parseFloat(v) || 0) >= 0.5;
    return store(p, parseFloat(v) || 0);
  }
  const fullValues = (preset) => Object.fromEntries(presetIds().map((id) => {
    const p = params.get(id);
    const named = Object.prototype.hasOwnProperty.call(preset.values, id);
    return [id, toPresetForm(p, named ? fromPresetForm(p, preset.values[id]) : p.def)];
  }));
  const byName = (a, b) => a.name.localeCompare(b.name, undefined, { numeric: true, sensitivity: 'base' });
  const asObject = (p) => ({ name: p.name, category: p.category, values: fullValues(p) });
  const presetsObject = () => ({
    factory: library.factory.map(asObject),
    user: [...library.user].sort(byName).map(asObject),
    current: { ...library.current },
    keep: [...keep],
    version: '0.1.0',
  });

  // One "Preset" transaction; ids the values do not name return to their defaults when asked.
  function apply(values, fillMissing) {
    beginTransaction();
    for (const id of presetIds()) {
      const p = params.get(id);
      if (Object.prototype.hasOwnProperty.call(values, id)) change(p, fromPresetForm(p, values[id]));
      else if (fillMissing) change(p, p.def);
    }
  }
  const setCurrent = (kind, name) => {
    library.current = { kind, name };
    stub.serial++;
  };
  stub.load = (kind, name) => {
    const found = kind === 'factory' ? library.factory.find((p) => p.name === name)
                                     : [...library.user].sort(byName).filter((p) => p.name === name).at(-1);
    if (!found) return false;
    apply(found.values, true);
    setCurrent(kind, found.name);
    return true;
  };
  // A file written outside the plug-in (another window, the file manager).
  stub.addUserPreset = (name, values) => {
    library.user = library.user.filter((p) => p.name !== name).concat({ name, category: 'User', values });
  };
  stub.removeUserPreset = (name) => { library.user = library.user.filter((p) => p.name !== name); };

  const functions = {
    defaults: () => Object.fromEntries([...params.values()].map((p) => [p.id, normalise(p, p.def)])),
    getUiState: () => stub.ui,
    setUiState: (text) => { stub.ui = text === undefined || text === null ? '' : String(text); },
    presets: presetsObject,
    loadPreset(kind, name) {
      stub.load(String(kind ?? ''), String(name ?? ''));
      return presetsObject();
    },
    savePreset(name) {
      const legal = String(name ?? '').trim().replace(/["#@,;:<>*^|?\\/]/g, '');
      const saved = Array.from(legal).slice(0, 64).join('').trim();
      if (!saved) return { ...presetsObject(), saved: '' };
      const values = Object.fromEntries(presetIds().map((id) => [id, toPresetForm(params.get(id), params.get(id).value)]));
      stub.addUserPreset(saved, values);
      setCurrent('user', saved);
      return { ...presetsObject(), saved };
    },
    deletePreset(name) {
      const target = String(name ?? '');
      if (!library.user.some((p) => p.name === target)) return presetsObject();
      library.user = library.user.filter((p) => p.name !== target);
      if (library.current.kind === 'user' && library.current.name === target) {
        setCurrent('factory', library.factory[0]?.name ?? 'Default');
      }
      return presetsObject();
    },
    applyValues(values) {
      if (!values || typeof values !== 'object' || Array.isArray(values)) return;
      apply(values, false);
    },
  };

  function invoke({ name, params: args, resultId }) {
    if (!config.functions.includes(name)) return;           // JUCE drops unknown calls
    const fn = functions[name];
    const result = Object.prototype.hasOwnProperty.call(stub.answers, name) ? stub.answers[name]
                 : fn ? fn(...(args || [])) : undefined;
    emit('__juce__complete', { promiseId: resultId, result: result === undefined ? null : result });
  }

  // What JUCE injects before the page: postMessage, the initialisation data and the backend.
  const listeners = new Map();
  let nextId = 0;
  const ids = (kind) => config.params.filter((p) => p.kind === kind).map((p) => p.id);
  window.__JUCE__ = {
    postMessage(text) {
      const message = JSON.parse(text);
      stub.sent.push(message);
      later(() => {
        if (message.eventId === '__juce__invoke') invoke(message.payload);
        else if (byEvent.has(message.eventId)) relayEvent(byEvent.get(message.eventId), message.payload);
      });
    },
    initialisationData: {
      __juce__platform: [config.platform],
      __juce__functions: [...config.functions],
      __juce__registeredGlobalEventIds: ['__juce__invoke', ...byEvent.keys()],
      __juce__sliders: ids('slider'),
      __juce__toggles: ids('toggle'),
      __juce__comboBoxes: ids('choice'),
    },
    backend: {
      addEventListener(eventId, fn) {
        if (!listeners.has(eventId)) listeners.set(eventId, new Map());
        const id = nextId++;
        listeners.get(eventId).set(id, fn);
        return [eventId, id];
      },
      removeEventListener([eventId, id]) { listeners.get(eventId)?.delete(id); },
      emitEvent(eventId, object) { window.__JUCE__.postMessage(JSON.stringify({ eventId, payload: object })); },
      emitByBackend(eventId, text) {
        const payload = JSON.parse(text);
        for (const fn of [...(listeners.get(eventId)?.values() || [])]) fn(payload);
      },
    },
  };
}

// Installs the stand-in on a page (before its first navigation) and returns its controls.
// `factory`, `keep` and `user` make up the preset library (the compiled-in presets by default).
export async function installJuceStub(page, { params = PLUGIN_PARAMS, functions = NATIVE_FUNCTIONS,
                                              platform = 'windows', ui = '', answers = {},
                                              factory = FACTORY_PRESETS.presets, keep = FACTORY_PRESETS.keep,
                                              user = [] } = {}) {
  await page.addInitScript(backendInPage, { params, functions, platform, ui, answers, factory, keep, user,
                                            prefix: RELAY_PREFIX });
  const inPage = (fn, arg) => page.evaluate(fn, arg);
  const stub = {
    // Waits until every message and answer in flight has been delivered.
    settle: () => inPage(() => window.__juceStub.idle()),
    // Every message the page sent, as {eventId, payload}.
    async sent() {
      await stub.settle();
      return inPage(() => window.__juceStub.sent);
    },
    clear: () => inPage(() => { window.__juceStub.sent.length = 0; window.__juceStub.transactions.length = 0; }),
    // The argument lists of the calls of one native function.
    async calls(name) {
      return (await stub.sent()).filter((m) => m.eventId === '__juce__invoke' && m.payload.name === name)
                                .map((m) => m.payload.params);
    },
    // The event types and values the page sent on one parameter's relay.
    async relay(id) {
      const p = params.find((q) => q.id === id);
      return (await stub.sent()).filter((m) => m.eventId === RELAY_PREFIX[p.kind] + id).map((m) => m.payload);
    },
    // Undo transactions made by the page's changes: lists of {id, value}.
    async undoSteps() {
      await stub.settle();
      return inPage(() => window.__juceStub.transactions.filter((t) => t.length));
    },
    async emit(eventId, payload) {
      await inPage(([id, p]) => window.__juceStub.emit(id, p), [eventId, payload]);
      await stub.settle();
    },
    // A "levels" event; "preset" is the library's revision unless given.
    async levels(fields) {
      const preset = await inPage(() => window.__juceStub.serial);
      await stub.emit('levels', { in: 0, out: 0, canUndo: false, canRedo: false, preset, ...fields });
    },
    // A preset load from outside the page (the host's program menu, another editor window).
    async load(kind, name) {
      await inPage(([k, n]) => window.__juceStub.load(k, n), [kind, name]);
      await stub.settle();
    },
    addUserPreset: (name, values = {}) => inPage(([n, v]) => window.__juceStub.addUserPreset(n, v), [name, values]),
    removeUserPreset: (name) => inPage((n) => window.__juceStub.removeUserPreset(n), name),
    async host(id, value) {
      await inPage(([i, v]) => window.__juceStub.host(i, v), [id, value]);
      await stub.settle();
    },
    async value(id) {
      await stub.settle();
      return inPage((i) => window.__juceStub.value(i), id);
    },
    answer: (name, value) => inPage(([n, v]) => { window.__juceStub.answers[n] = v; }, [name, value]),
    ui: () => inPage(() => window.__juceStub.ui),
  };
  return stub;
}

// Splits the messages of one slider's relay into gestures: each drag-start … drag-end with the
// values sent inside it; values sent outside any gesture and unbalanced ends are reported too.
export function gestures(relayMessages) {
  const found = [], loose = [];
  let open = null, unbalanced = 0;
  for (const m of relayMessages) {
    if (m.eventType === 'sliderDragStarted') {
      if (open) unbalanced++;
      open = [];
    } else if (m.eventType === 'sliderDragEnded') {
      if (open) found.push(open); else unbalanced++;
      open = null;
    } else if (m.eventType === 'valueChanged') {
      (open || loose).push(m.value);
    }
  }
  if (open) unbalanced++;
  return { gestures: found, loose, unbalanced };
}
