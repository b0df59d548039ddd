// Tailles sur papier de tout ce qui est dessiné au-dessus du fond imprimé : identiques à
// 1:500 000 et à 1:250 000 (à l'écran elles suivent le zoom).
import { PX_PER_MM } from '../config.js';

export const PRINT_REFERENCE_SCALE = 500000;
export const PRINT_BASEMAP_PIXEL_RATIO = 2;

export const PRINT_ROUTE_MM = Object.freeze({
  line: 0.6, lineHalo: 0.9, wpRadius: 1.2, wpStroke: 0.35,
  capWidth: 9, capStroke: 0.22, capGap: 2.2, tickRadius: 0.7, tickFont: 3,
});

export const PRINT_OVERLAY_MM = Object.freeze({
  aptIcon: 5.5, navIcon: 4.5, rppIcon: 3, obsIcon: 2.2, obsWindAltFont: 2.0,
  actIconMmPerPx: 0.11, actLabelFont: 2.0, hotRadius: 1.4,
});

export const PRINT_LABEL_SCALE = Object.freeze({
  asp_label: 2.8, apt_label: 2.2, nav_label: 2.2, rpp_label: 2.0, graticule: 2.4,
});

export const PRINT_LINE_SCALE = 1.9;

export const mmToPrintPx = (mm) => mm * PX_PER_MM;

export const nmToPrintPxAtReferenceScale = (nm) => mmToPrintPx((nm * 1852 * 1000) / PRINT_REFERENCE_SCALE);

// Style de route de la carte, tailles remplacées par les tailles papier (pixels imprimés).
export function printRouteStyle(baseStyle = {}) {
  const hdgW = Math.round(mmToPrintPx(PRINT_ROUTE_MM.capWidth));
  return {
    ...baseStyle,
    lineWeight: mmToPrintPx(PRINT_ROUTE_MM.line),
    lineHaloWeight: mmToPrintPx(PRINT_ROUTE_MM.lineHalo),
    wpR: Math.round(mmToPrintPx(PRINT_ROUTE_MM.wpRadius)),
    wpWeight: Math.max(1, Math.round(mmToPrintPx(PRINT_ROUTE_MM.wpStroke))),
    hdgW,
    hdgH: Math.round((hdgW * 80) / 75),
    hdgFont: Math.round((hdgW * 30) / 75),
    hdgOffset: Math.round(hdgW / 2 + mmToPrintPx(PRINT_ROUTE_MM.capGap)),
    hdgStroke: mmToPrintPx(PRINT_ROUTE_MM.capStroke),
    tickR: Math.round(mmToPrintPx(PRINT_ROUTE_MM.tickRadius)),
    tickFont: Math.round(mmToPrintPx(PRINT_ROUTE_MM.tickFont)),
  };
}

// Boîte alignée d'un rectangle w × h tourné de angleDeg autour de (cx, cy).
export function rotatedBounds(cx, cy, w, h, angleDeg, ox = 0, oy = 0, pad = 0) {
  const a = (angleDeg * Math.PI) / 180;
  const c = Math.cos(a);
  const s = Math.sin(a);
  const x = cx + ox * c - oy * s;
  const y = cy + ox * s + oy * c;
  const hw = (Math.abs(w * c) + Math.abs(h * s)) / 2 + pad;
  const hh = (Math.abs(w * s) + Math.abs(h * c)) / 2 + pad;
  return { x0: x - hw, y0: y - hh, x1: x + hw, y1: y + hh };
}

export function pointsBounds(points, pad = 0) {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const p of points) {
    x0 = Math.min(x0, p.x); y0 = Math.min(y0, p.y);
    x1 = Math.max(x1, p.x); y1 = Math.max(y1, p.y);
  }
  return { x0: x0 - pad, y0: y0 - pad, x1: x1 + pad, y1: y1 + pad };
}

// Des boîtes qui se touchent seulement ne se chevauchent pas.
export function boundsOverlap(a, b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}
