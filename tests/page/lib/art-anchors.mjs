// How the product page places the art: cutout sizes, anchors, visible body widths and fin
// angles of each image, the files' pixel sizes, and the layout constants. Shared by the art
// tests (Node) and the art layout fixture (browser).

export const W = 1536;
export const OFF = 56;
export const H_CLOSED = 1012;
export const H_OPEN = 1318;
export const BOX = { left: 53, right: 1481, top: 11 };
export const CX = 767;
export const PITCH = 233.5;
export const WELLS = [-2, -1, 0, 1, 2].map((k) => CX + k * PITCH);
export const WELL_Y = 588.5;
export const PLAQUE_Y = 450;
export const SD = 0.782;
export const DY = 814.7;
export const KNOB_FRAC = 0.9866;
export const drawerX = (x) => CX + (x - 759.5) * SD;
export const drawerY = (y) => DY + y * SD;

// name: [cutout w, h, anchor x, y, body, fin]
export const ANCHORS = {
  'style-0': [552, 562, 275.0, 280.5, 491.4, -43.2],
  'style-1': [552, 670, 274.4, 343.8, 495.0, -20.7],
  'style-2': [538, 718, 267.6, 371.6, 483.4, 0.5],
  'style-3': [546, 670, 271.3, 343.8, 490.4, 20.6],
  'style-4': [552, 546, 275.4, 272.1, 492.2, 47.5],
  'snout-off': [1002, 730, 500.5, 363.5, 945],
  'snout-on': [1004, 730, 501.5, 363.5, 943],
  'toggle-base': [587, 820, 293.5, 426, 531],
  'toggle-lever-up': [587, 820, 293.5, 426, 531],
  'toggle-lever-down': [587, 820, 293.5, 426, 531],
  'plaque-lg': [173, 65, 86, 27, 171],
  'plaque-sm': [150, 60, 74.5, 25, 148],
  'plaque-wide': [168, 62, 83.5, 26, 166],
  well: [160, 161, 79.5, 79.5, 158],
  'slide-frame': [1156, 434, 578, 214, 1098],
  'slide-thumb': [432, 356, 217, 175.5, 378],
};

export const DETENTS = [-42, -21, 0, 21, 42];

// Every image file with its pixel size.
export const FILES = {
  'chassis.webp': [1536, 1024],
  'drawer.webp': [1519, 556],
  'plate.webp': [640, 152],
  'plaque-lg.webp': [173, 65],
  'plaque-sm.webp': [150, 60],
  'plaque-wide.webp': [168, 62],
  'well.webp': [160, 161],
  'knob-albedo.webp': [400, 400],
  'knob-light.png': [400, 400],
  'style-0.webp': [354, 360],
  'style-1.webp': [297, 360],
  'style-2.webp': [270, 360],
  'style-3.webp': [293, 360],
  'style-4.webp': [360, 356],
  'snout-on.webp': [420, 305],
  'snout-off.webp': [420, 306],
  'toggle-base.webp': [212, 296],
  'toggle-lever-up.webp': [212, 296],
  'toggle-lever-down.webp': [212, 296],
  'slide-frame.webp': [440, 165],
  'slide-thumb.webp': [160, 132],
  'rail.webp': [1485, 113],
  'button.webp': [165, 168],
};

// The top rail's art measurements (rail pixels) and the stage geometry they give.
export const RAIL = { w: 1485, h: 113, ax: 742.5, top: 6, scale: 0.8, face: 56, glass: [433, 24, 1052, 87] };
export const BUTTON = { w: 165, h: 168, ax: 82, ay: 83.5, body: 157, size: 44 };
export const RAIL_BUTTONS = [0, 1, 2].map((k) => CX - 408 + (k - 1) * 62)
  .concat([0, 1, 2].map((k) => CX + 408 + (k - 1) * 62));

// Where art named n lands when its anchor is put on (cx, cy) with visible body width b.
export function placement(n, cx, cy, b) {
  const [w, h, ax, ay, body] = ANCHORS[n];
  const s = b / body;
  return { left: cx - ax * s, top: cy - ay * s, width: w * s, height: h * s, s };
}
