// A page that walks the editor's road through the page runtime and reports what it saw in its
// page state, which the test reads from the processor.
import * as vell from "./vell/vell.js";

const prior = await vell.loadUiState();
const report = { loads: (prior.loads || 0) + 1, url: location.href, levels: 0 };
const save = () => vell.saveUiState(report);

vell.ready.then((defaults) => { report.defaults = defaults; save(); });

vell.native.presets().then((p) => {
  report.presets = { factory: p.factory.length, first: p.factory[0]?.name, keep: p.keep, version: p.version };
  save();
});

// A page gesture on a slider, once the plug-in has described it.
const drive = vell.param("drive");
let moved = false;
drive.onChange((p) => {
  if (!p.known) return;
  report.drive = p.value();
  if (!moved) {
    moved = true;
    p.begin();
    p.setNorm(0.75);
    p.end();
  }
  save();
});

// Changes made on the plug-in's side.
vell.param("thump").onChange((p) => { report.thump = p.value(); save(); });
vell.param("style").onChange((p) => { if (p.known) { report.style = p.value(); save(); } });

let refusedAt = -1;
vell.levels((levels) => {
  report.levels++;
  report.lastLevels = levels;
  if (levels.in > 0) report.peakSeen = levels.in;
  // On the first load: one navigation that must be refused (it would load at once if allowed,
  // since the scheme is the resource provider's), then, well after it, one that must be allowed.
  if (report.loads === 1 && report.levels === 5) {
    refusedAt = report.levels;
    location.href = "juce://juce.backend.evil/";
  }
  if (report.loads === 1 && refusedAt > 0 && report.levels === refusedAt + 15) {
    location.href = new URL("index.html?again", location.href).href;
  }
  save();
});
