// Mirror of the plug-in's parameter layout (plus the framework's "bypass"), for running the page
// in a plain browser. A change of the plug-in's layout needs the same change here.
// Sliders: start, end, skew, label, name, def (default in the parameter's unit); log: true would
// mark a logarithmic range that is not labelled "Hz".
window.VELL_PARAMS = {
  sliders: {
    drive:   { start: 0,    end: 10,    skew: 1, label: "",   name: "Drive",    def: 3 },
    punish:  { start: 0,    end: 10,    skew: 1, label: "",   name: "Punish",   def: 0 },
    bias:    { start: -1,   end: 1,     skew: 1, label: "",   name: "Bias",     def: 0 },
    lowcut:  { start: 20,   end: 1000,  skew: 1, label: "Hz", name: "Low Cut",  def: 20 },
    tone:    { start: -12,  end: 12,    skew: 1, label: "",   name: "Tone",     def: 0 },
    highcut: { start: 1000, end: 20000, skew: 1, label: "Hz", name: "High Cut", def: 20000 },
    mix:     { start: 0,    end: 1,     skew: 1, label: "%",  name: "Mix",      def: 1 },
    output:  { start: -24,  end: 24,    skew: 1, label: "dB", name: "Output",   def: 0 },
  },
  toggles: {
    thump:    { name: "Thump",     def: false },
    steep:    { name: "Steep",     def: false },
    autogain: { name: "Auto Gain", def: true },
    bypass:   { name: "Bypass",    def: false },
  },
  combos: {
    style:   { name: "Style",   choices: ["Tape", "Tube", "Transformer", "Triode", "Pentode"], def: 0 },
    quality: { name: "Quality", choices: ["2x", "4x", "8x"], def: 1 },
  },
};
