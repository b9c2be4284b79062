// Brindlow's top rail: the shared rail with the product's name and art.
import { buildTopbar as buildSharedTopbar } from "./vell/vell-topbar.js";

const RAIL = {
  src: "assets/rail.webp",
  w: 1485, h: 113,
  ax: 742.5,                  // mirror axis in rail pixels; it lands on cx
  top: 6, scale: 0.8,
  face: 56,                   // midline of the button faces
  glass: [433, 24, 1052, 87], // the display window
};

const BUTTON = { src: "assets/button.webp", w: 165, h: 168, ax: 82, ay: 83.5, body: 157, size: 44 };

export const buildTopbar = (root, { cx, ui }) => buildSharedTopbar(root, {
  cx, ui, name: "Brindlow", rail: RAIL, button: BUTTON, groups: { inner: 408, pitch: 62 },
});
