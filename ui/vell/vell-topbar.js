// The shared top rail: undo, redo, A/B and copy, the preset display with its list, save and the
// menu, built on the stage from the product's art and measurements, drawing the preset model.
import { native, tip, saveUiState } from "./vell.js";
import { presetModel } from "./vell-presets.js";

export const SIZES = [0.75, 1, 1.25, 1.5];
const UI_SAVE_MS = 300;
const WHEEL_STEP = 40;
const POP_GAP = 14;
const MAKER = "Tarrowind";

const ICONS = {
  undo: '<path d="M9 14 4 9l5-5"/><path d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11"/>',
  redo: '<path d="m15 14 5-5-5-5"/><path d="M20 9H9.5a5.5 5.5 0 0 0 0 11H13"/>',
  save: '<path d="M12 3v11"/><path d="m7.5 9.5 4.5 4.5 4.5-4.5"/><path d="M4 14v5a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-5"/>',
  menu: '<path d="M4 6h16M4 12h16M4 18h16"/>',
  prev: '<path d="m15 5-7 7 7 7"/>',
  next: '<path d="m9 5 7 7-7 7"/>',
};
const icon = (name) => `<svg viewBox="0 0 24 24" aria-hidden="true">${ICONS[name]}</svg>`;

const px = (v) => `${v}px`;

function el(tag, cls, parent, attrs = {}) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (parent) parent.appendChild(e);
  return e;
}

function placeBox(e, left, top, width, height) {
  Object.assign(e.style, { position: "absolute", left: px(left), top: px(top) });
  if (width !== undefined) Object.assign(e.style, { width: px(width), height: px(height) });
}

// A presets object may hold entries that are not presets.
const presetsIn = (list) => list.filter((p) => p && typeof p === "object");

// Replays the ink flash on every call.
function flash(button) {
  button.classList.remove("flash");
  void button.offsetWidth;
  button.classList.add("flash");
}

export async function buildTopbar(root, {
  cx, ui, name = "", rail, button, groups = { inner: 408, pitch: 62 }, baseWidth = 864,
}) {
  const RS = rail.scale;
  const X = (rx) => cx + (rx - rail.ax) * RS;
  const Y = (ry) => rail.top + ry * RS;
  const FACE_Y = Y(rail.face);
  const capSize = button.size ?? 44;
  const bs = capSize / button.body;
  const L = (k) => cx - groups.inner + (k - 1) * groups.pitch;
  const R = (k) => cx + groups.inner + (k - 1) * groups.pitch;

  const railImg = el("img", "part rail", root, { alt: "", draggable: "false" });
  railImg.src = rail.src;
  placeBox(railImg, X(0), Y(0), rail.w * RS, rail.h * RS);

  function railButton(x, label, tipText, cls = "") {
    const b = el("button", `tb-btn${cls ? " " + cls : ""}`, root, { type: "button", "aria-label": label });
    placeBox(b, x - button.ax * bs, FACE_Y - button.ay * bs, button.w * bs, button.h * bs);
    const cap = el("img", "cap", b, { alt: "", draggable: "false" });
    cap.src = button.src;
    const ink = el("span", "ink", b);
    tip(b, tipText);
    return { b, ink };
  }

  const undo = railButton(L(0), "Undo", "Undo  (⌘Z)");
  undo.ink.innerHTML = icon("undo");
  const redo = railButton(L(1), "Redo", "Redo  (⇧⌘Z)");
  redo.ink.innerHTML = icon("redo");
  const other = () => (api.model.ab.side === "A" ? "B" : "A");
  const abBtn = railButton(L(2), "A/B compare",
    () => `Compare: now on ${api.model.ab.side}. Click to switch to ${other()}`);
  const copy = railButton(R(0), "Copy to the other slot", () => `Copy this sound into ${other()}`, "copy");
  const save = railButton(R(1), "Save preset", "Save as a preset");
  save.ink.innerHTML = icon("save");
  const menuBtn = railButton(R(2), "Menu", "Menu");
  menuBtn.ink.innerHTML = icon("menu");
  menuBtn.b.setAttribute("aria-haspopup", "menu");
  menuBtn.b.setAttribute("aria-expanded", "false");

  const [x0, y0, x1, y1] = rail.glass;
  const display = el("div", "display", root);
  placeBox(display, X(x0), Y(y0), X(x1) - X(x0), Y(y1) - Y(y0));
  const prev = el("button", "arrow prev", display, { type: "button", "aria-label": "Previous preset" });
  prev.innerHTML = icon("prev");
  tip(prev, "Previous preset");
  const nameBtn = el("button", "name", display, { type: "button", "aria-haspopup": "listbox", "aria-expanded": "false" });
  const cat = el("span", "cat", nameBtn);
  const title = el("span", "title", nameBtn);
  const lamp = el("span", "lamp", nameBtn, { title: "Edited" });
  const next = el("button", "arrow next", display, { type: "button", "aria-label": "Next preset" });
  next.innerHTML = icon("next");
  tip(next, "Next preset");
  const field = el("input", "save-name", display, {
    type: "text", "aria-label": "Preset name", maxlength: "64", spellcheck: "false",
    placeholder: "Name your preset", autocomplete: "off",
  });

  const popTop = Y(y1) + POP_GAP;
  const listPop = el("div", "pop preset-list", root, { role: "listbox", "aria-label": "Presets" });
  placeBox(listPop, cx, popTop);
  listPop.hidden = true;
  const menuPop = el("div", "pop menu", root, { role: "menu", "aria-label": "Menu" });
  placeBox(menuPop, R(2) + 22, popTop);
  menuPop.hidden = true;

  // ---- popovers ----

  const openers = new Map([[listPop, nameBtn], [menuPop, menuBtn.b]]);
  const isOpen = (pop) => !pop.hidden;

  function closePops() {
    for (const [pop, opener] of openers) {
      pop.hidden = true;
      pop.classList.remove("open");
      opener.setAttribute("aria-expanded", "false");
    }
  }

  function openPop(pop) {
    const wasOpen = isOpen(pop);
    closePops();
    if (wasOpen) return;
    (pop === listPop ? fillList : fillMenu)();
    pop.hidden = false;
    openers.get(pop).setAttribute("aria-expanded", "true");
    // A frame later, so the fade runs from the closed look.
    requestAnimationFrame(() => { if (isOpen(pop)) pop.classList.add("open"); });
  }

  function item(parent, text, action, { cls = "", role = "menuitem" } = {}) {
    const b = el("button", `item${cls ? " " + cls : ""}`, parent, { type: "button", role });
    b.textContent = text;
    b.addEventListener("click", action);
    return b;
  }

  // What the open list shows; it is rebuilt only when one of these changes.
  let listed = null;
  const listChanged = (m) => !listed || listed.factory !== m.factory || listed.user !== m.user
    || listed.kind !== m.current.kind || listed.name !== m.current.name;

  function fillList() {
    const m = api.model;
    listed = { factory: m.factory, user: m.user, kind: m.current.kind, name: m.current.name };
    const factory = presetsIn(m.factory), users = presetsIn(m.user);
    const scrolled = listPop.querySelector(".user-items")?.scrollTop || 0;
    const focused = listPop.contains(document.activeElement) ? document.activeElement.dataset.key : null;
    listPop.replaceChildren();
    let selected = false;
    const entry = (parent, p, kind) => {
      const b = item(parent, p.name, () => {
        api.load(kind, p.name);
        closePops();
      }, { role: "option" });
      const on = m.current.kind === kind && m.current.name === p.name;
      b.classList.toggle("on", on);
      b.setAttribute("aria-selected", String(on && !selected));
      if (on) selected = true;
      b.dataset.key = `${kind}\n${p.name}`;
      return b;
    };

    const top = el("div", "row-top", listPop);
    for (const p of factory) if (!p.category) entry(top, p, "factory");

    const grid = el("div", "grid", listPop);
    const columns = new Map();
    for (const p of factory) {
      if (!p.category) continue;
      if (!columns.has(p.category)) {
        const col = el("div", "col", grid);
        el("div", "head", col).textContent = p.category;
        columns.set(p.category, col);
      }
      entry(columns.get(p.category), p, "factory");
    }

    const user = el("div", "user", listPop);
    el("div", "head", user).textContent = "Your presets";
    const items = el("div", "user-items", user);
    if (users.length) for (const p of users) entry(items, p, "user");
    else el("p", "empty", items).textContent = "Nothing saved yet. Press Save to keep a sound.";
    items.scrollTop = scrolled;
    if (focused !== null) [...listPop.querySelectorAll(".item")].find((b) => b.dataset.key === focused)?.focus();
  }

  function fillMenu() {
    const m = api.model;
    menuPop.replaceChildren();
    el("div", "head", menuPop).textContent = "Window size";
    const chips = el("div", "chips", menuPop);
    const size = ui.size ?? 1;
    for (const f of SIZES) {
      const chip = item(chips, `${Math.round(f * 100)}%`, () => {
        ui.size = f;
        saveUiState(ui);
        native.setWindowWidth(Math.round(baseWidth * f));
        fillMenu();
      }, { cls: "chip", role: "menuitemradio" });
      chip.classList.toggle("on", f === size);
      chip.setAttribute("aria-checked", String(f === size));
    }
    el("hr", "", menuPop);
    const closing = (action) => () => { action(); closePops(); };
    item(menuPop, "Reset to Default", closing(() => api.reset()));
    if (m.current.kind === "user") {
      const target = m.current.name;
      item(menuPop, `Delete “${target}”`, closing(() => api.remove(target)), { cls: "danger" });
    }
    item(menuPop, "Show presets folder", closing(() => api.reveal()));
    el("hr", "", menuPop);
    const about = el("p", "about", menuPop);
    about.append(`${name} ${m.version ? "v" + m.version : ""}`);
    el("small", "", about).textContent = MAKER;
  }

  // Presses outside the rail's own parts close the popovers, and so does Escape.
  document.addEventListener("pointerdown", (e) => {
    if (!(e.target instanceof Element) || !e.target.closest(".pop, .tb-btn, .display")) closePops();
  }, true);
  window.addEventListener("keydown", (e) => { if (e.key === "Escape") closePops(); });

  // ---- saving ----

  function startSaving() {
    closePops();
    const { kind, name: current } = api.model.current;
    field.value = kind === "user" ? current : "";
    display.classList.add("saving");
    field.focus();
    field.select();
  }

  function endSaving() {
    if (!display.classList.contains("saving")) return;
    display.classList.remove("saving");
    field.blur();
  }

  // Keys typed into the name stay there: no undo shortcut, no popover Escape.
  for (const type of ["keydown", "keyup", "keypress"]) field.addEventListener(type, (e) => e.stopPropagation());
  field.addEventListener("keydown", (e) => {
    if (e.key === "Escape") {
      e.preventDefault();
      endSaving();
    } else if (e.key === "Enter") {
      e.preventDefault();
      const text = field.value.trim();
      if (!text) return;
      endSaving();
      api.save(text).then((saved) => { if (saved) flash(save.b); });
    }
  });
  field.addEventListener("blur", () => setTimeout(endSaving, 0));

  // ---- buttons and display ----

  const onClick = (b, action) => b.addEventListener("click", (e) => {
    e.stopPropagation();
    action();
  });
  onClick(undo.b, () => api.undo());
  onClick(redo.b, () => api.redo());
  onClick(abBtn.b, () => { api.toggleAB(); flash(abBtn.b); });
  onClick(copy.b, () => { api.copyAB(); flash(copy.b); });
  onClick(save.b, startSaving);
  onClick(menuBtn.b, () => openPop(menuPop));
  onClick(prev, () => api.step(-1));
  onClick(next, () => api.step(1));
  onClick(nameBtn, () => openPop(listPop));

  let wheelSum = 0;
  nameBtn.addEventListener("wheel", (e) => {
    e.preventDefault();
    wheelSum += e.deltaY;
    if (Math.abs(wheelSum) >= WHEEL_STEP) {
      api.step(Math.sign(wheelSum));
      wheelSum = 0;
    }
  }, { passive: false });

  // ---- drawing the model ----

  let uiTimer = 0, copySide = null;
  function draw(m) {
    const { kind, name: current } = m.current;
    const factoryPreset = kind === "factory" ? m.factory.find((p) => p && p.name === current) : null;
    cat.textContent = kind === "user" ? "User" : factoryPreset?.category || "";
    title.textContent = current;
    lamp.classList.toggle("on", m.edited);
    nameBtn.setAttribute("aria-label", `Preset: ${current}${m.edited ? " (edited)" : ""}`);

    undo.b.disabled = !m.canUndo;
    redo.b.disabled = !m.canRedo;

    const side = m.ab.side, to = side === "A" ? "B" : "A";
    abBtn.ink.textContent = side;
    abBtn.b.classList.toggle("b", side === "B");
    if (copySide !== side) {
      copySide = side;
      copy.ink.replaceChildren(side, Object.assign(document.createElement("span"), { className: "sep", textContent: "›" }), to);
    }

    ui.ab = m.ab;
    clearTimeout(uiTimer);
    uiTimer = setTimeout(() => saveUiState(ui), UI_SAVE_MS);

    if (isOpen(listPop) && listChanged(m)) fillList();
  }

  const api = presetModel({ onChange: draw, ab: ui.ab });
  draw(api.model);
  await api.ready;
  if (typeof ui.size === "number" && Number.isFinite(ui.size) && ui.size !== 1) {
    native.setWindowWidth(Math.round(baseWidth * ui.size));
  }
  return api;
}
