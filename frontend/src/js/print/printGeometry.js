// Géométrie des pages imprimées, sans DOM : tailles du papier, emprise d'une page autour d'un
// centre, transformation vers les pixels imprimés, échelle graphique, nom de fichier.
import { PX_PER_MM, PRINT_Z_OSM } from '../config.js';
import { latLonToPixel, pixelToLatLon, tileResolution } from '../utils/geo.js';

export const PAGE_MARGIN_MM = 10;
export const PRINT_FORMATS = Object.freeze(['a4-landscape', 'a4-portrait', 'a5-landscape', 'a5-portrait']);

// Format « papier-orientation » → {paper, orientation, wMM, hMM} ; un papier autre que a5 vaut A4.
export function paperOf(format) {
  const [paperRaw, orientationRaw] = String(format ?? '').split('-');
  const paper = paperRaw === 'a5' ? 'a5' : 'a4';
  const orientation = orientationRaw === 'portrait' ? 'portrait' : 'landscape';
  const [long, short] = paper === 'a5' ? [210, 148] : [297, 210];
  return orientation === 'landscape'
    ? { paper, orientation, wMM: long, hMM: short }
    : { paper, orientation, wMM: short, hMM: long };
}

// Tailles en pixels imprimés (300 DPI) d'une page et de sa zone utile.
export function pagePixelSizes(wMM, hMM) {
  const margin = Math.round(PAGE_MARGIN_MM * PX_PER_MM);
  const pageW = Math.round(wMM * PX_PER_MM);
  const pageH = Math.round(hMM * PX_PER_MM);
  return { margin, pageW, pageH, usableW: pageW - 2 * margin, usableH: pageH - 2 * margin };
}

// Emprise {nw, se} d'une page centrée sur center à l'échelle 1:scale, en Web Mercator zoom 11.
export function pageBoundsFromCenter(center, scale, wMM, hMM) {
  const res = tileResolution(PRINT_Z_OSM, center.lat);
  const halfX = (scale * (wMM - 2 * PAGE_MARGIN_MM)) / 1000 / res / 2;
  const halfY = (scale * (hMM - 2 * PAGE_MARGIN_MM)) / 1000 / res / 2;
  const c = latLonToPixel(center.lat, center.lng, PRINT_Z_OSM);
  return {
    nw: pixelToLatLon(c.x - halfX, c.y - halfY, PRINT_Z_OSM),
    se: pixelToLatLon(c.x + halfX, c.y + halfY, PRINT_Z_OSM),
  };
}

export function boundsCenter(b) {
  const a = latLonToPixel(b.nw.lat, b.nw.lng, PRINT_Z_OSM);
  const c = latLonToPixel(b.se.lat, b.se.lng, PRINT_Z_OSM);
  return pixelToLatLon((a.x + c.x) / 2, (a.y + c.y) / 2, PRINT_Z_OSM);
}

// Transformation géographique → pixels imprimés d'une page.
export function pageTransform(bounds, wMM, hMM) {
  const sizes = pagePixelSizes(wMM, hMM);
  const a = latLonToPixel(bounds.nw.lat, bounds.nw.lng, PRINT_Z_OSM);
  const b = latLonToPixel(bounds.se.lat, bounds.se.lng, PRINT_Z_OSM);
  const tpxX = sizes.usableW / (b.x - a.x);
  const tpxY = sizes.usableH / (b.y - a.y);
  const toPx = (lat, lng) => {
    const p = latLonToPixel(lat, lng, PRINT_Z_OSM);
    return { x: (p.x - a.x) * tpxX + sizes.margin, y: (p.y - a.y) * tpxY + sizes.margin };
  };
  const fromPx = (x, y) => pixelToLatLon((x - sizes.margin) / tpxX + a.x, (y - sizes.margin) / tpxY + a.y, PRINT_Z_OSM);
  return { ...sizes, tpxX, tpxY, tpx: Math.sqrt(tpxX * tpxY), nwPx: a, sePx: b, toPx, fromPx };
}

// Zoom auquel un pixel imprimé couvre le sol d'un pixel d'écran de la carte.
export const effectiveZoom = (tpx) => PRINT_Z_OSM + Math.log2(tpx);

// Zoom du rendu vectoriel d'une page (avant la correction du rapport de pixels 2).
export function vectorZoom(scale, lat) {
  const m = (scale * 25.4) / 300 / 1000;
  return Math.log2((tileResolution(0, lat) * 256) / (512 * m));
}

export const SCALE_BAR_CANDIDATES = Object.freeze([[1, 4], [2, 4], [5, 5], [10, 5], [20, 4], [50, 5], [100, 4], [200, 4]]);

// Échelle graphique : la dernière candidate d'au plus 50 mm, la première sinon ; valeurs affichées.
export function scaleBarChoice(pxPerNm) {
  const maxPx = 50 * PX_PER_MM;
  let pick = SCALE_BAR_CANDIDATES[0];
  for (const c of SCALE_BAR_CANDIDATES) if (c[0] * pxPerNm <= maxPx) pick = c;
  const [totalNm, segments] = pick;
  const segNm = totalNm / segments;
  const every = Number.isInteger(segNm) ? 1 : segments / 2;
  const labels = [];
  for (let i = 0; i <= segments; i += every) labels.push({ index: i, nm: Math.round(i * segNm * 100) / 100 });
  return { totalNm, segments, lengthPx: totalNm * pxPerNm, labels };
}

// Nom de fichier : caractères hors [A-Za-z0-9_-] remplacés par « _ ».
export function cleanFileStem(name, fallback) {
  const raw = typeof name === 'string' && name.trim() !== '' ? name : fallback;
  const stem = String(raw).replace(/[^A-Za-z0-9_-]/g, '_');
  return stem === '' ? fallback : stem;
}

export const printFileName = (navName) => `${cleanFileStem(navName, 'skarvel')}.pdf`;

// Chiffres groupés à la française (espace fine insécable de la locale).
export const frenchNumber = (n, digits = 0) => Number(n).toLocaleString('fr-FR', { maximumFractionDigits: digits });
