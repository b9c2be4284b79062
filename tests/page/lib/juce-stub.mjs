// A scripted stand-in for the plug-in's side of JUCE's web view, installed before the page loads,
// so the page runs with JUCE's real frontend library ("juce/index.js") against a known backend.
// It speaks the wire protocol of JUCE's web browser component: the page posts JSON texts
// {eventId, payload} through window.__JUCE__.postMessage, and the backend answers through
// window.__JUCE__.backend.emitByBackend(eventId, jsonText), always in a later task. It records every
// message, answers the native functions, plays the parameter attachments (initial updates,
// echoes of changed values, gestures as undo transactions) and sends updates and "levels" on demand.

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

  const presetsObject = () => ({
    factory: [{ name: 'Default', category: '', values: {} }],
    user: [],
    current: { kind: 'factory', name: 'Default' },
    keep: ['bypass', 'quality'],
    version: '0.1.0',
  });

  const functions = {
    defaults: () => Object.fromEntries([...params.values()].map((p) => [p.id, normalise(p, p.def)])),
    getUiState: () => stub.ui,
    setUiState: (text) => { stub.ui = text === undefined || text === null ? '' : String(text); },
    presets: presetsObject,
    loadPreset: presetsObject,
    savePreset: (name) => ({ ...presetsObject(), saved: String(name ?? '').trim() }),
    deletePreset: presetsObject,
    applyValues(values) {
      if (!values || typeof values !== 'object' || Array.isArray(values)) return;
      beginTransaction();
      for (const [id, v] of Object.entries(values)) {
        const p = params.get(id);
        if (!p || id === 'bypass' || id === 'quality') continue;
        change(p, p.kind === 'choice' ? Math.max(0, p.choices.indexOf(v)) : store(p, v));
      }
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
export async function installJuceStub(page, { params = PLUGIN_PARAMS, functions = NATIVE_FUNCTIONS,
                                              platform = 'windows', ui = '', answers = {} } = {}) {
  await page.addInitScript(backendInPage, { params, functions, platform, ui, answers, prefix: RELAY_PREFIX });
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
    levels: (fields) => stub.emit('levels', { in: 0, out: 0, canUndo: false, canRedo: false, preset: 0, ...fields }),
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
