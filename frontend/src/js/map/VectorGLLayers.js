// Sources, calques et images fixes du rendu GL : couches aéronautiques, route et plans
// d'aérodrome, dans l'ordre de dessin ; propriétés de style calculées au chargement des espaces et
// des aérodromes ; couronnes intérieures des espaces contrôlés.
import { airportUsage, airportSurface } from './OaciTheme.js';
import { AIRPORT_THINNING_FILTER } from './AirportThinning.js';

export const ROUTE_HIT_LINE_LAYER = 'route-hit-line';
export const ROUTE_HIT_WP_LAYER = 'route-hit-wp';
export const ROUTE_COLOR = '#ff00ff';
export const ROUTE_INACTIVE_COLOR = '#9aa6b2';
const ASP_RED = '#b32614';
const ASP_BLUE = '#1040b0';

export const COMPOSITES = Object.freeze({
  'route-lines': ['route-line', 'route-alt-line', 'route-hit'],
  'aero-zones': ['asp-rz', 'itv'],
  vac: ['vac-areas', 'vac-buildings', 'vac-rwy-casing', 'vac-rwy-fill', 'vac-twy', 'vac-thr', 'vac-helipads', 'vac-windsocks', 'vac-parking', 'vac-labels'],
});
export const COMPOSITE_OF = new Map(Object.entries(COMPOSITES).flatMap(([c, ms]) => ms.map((m) => [m, c])));

export const PLAIN_SOURCES = Object.freeze([
  'asp', 'asp-crown', 'asp-labels', 'apt', 'apt-labels', 'nav', 'nav-labels', 'rpp', 'rpp-labels',
  'obs', 'obs-wind', 'act', 'hot', 'airspace-press-card', 'airspace-highlight',
  'route-wp', 'route-ticks', 'route-hdg', 'route-tick-lbl',
]);
const POINT_SOURCES = new Set(['apt', 'apt-labels', 'nav', 'nav-labels', 'rpp', 'rpp-labels', 'obs', 'obs-wind', 'act', 'hot', 'asp-labels']);

export function sourceDefinition(id, data) {
  const def = { type: 'geojson', data };
  if (POINT_SOURCES.has(id)) def.maxzoom = 14;
  return def;
}

// --- Propriétés précalculées des espaces ---

const FILL_ROWS = [
  [['PROHIBITED'], ASP_RED, 0.45], [['RESTRICTED', 'TRA', 'TSA'], ASP_RED, 0], [['DANGER'], ASP_RED, 0],
  [['ALERT', 'WARNING'], ASP_RED, 0.1], [['CTR', 'ATZ', 'MATZ'], ASP_BLUE, 0.2], [['TMA', 'CTA'], ASP_BLUE, 0],
  [['TMZ', 'RMZ'], ASP_BLUE, 0.02], [['FIR', 'UIR', 'ACC', 'AWY', 'ADIZ'], '#000000', 0],
];
const LINE_ROWS = [
  [['PROHIBITED'], ASP_RED, 2.45], [['RESTRICTED'], ASP_RED, 2.1], [['TRA', 'TSA', 'DANGER', 'ALERT', 'WARNING'], ASP_RED, 2],
  [['CTR', 'ATZ', 'MATZ', 'TMA', 'CTA', 'TMZ', 'RMZ'], ASP_BLUE, 1.5], [['FIR', 'UIR', 'ACC'], '#000000', 1.2],
  [['AWY'], '#555555', 1], [['ADIZ'], ASP_RED, 1.5],
];
const CLASS_FILL = { A: [ASP_RED, 0.06], B: [ASP_RED, 0.06], C: [ASP_BLUE, 0.05] };
const CLASS_LINE = { A: [ASP_RED, 2.8], B: [ASP_RED, 2.8], C: [ASP_BLUE, 2.2], D: ['#00008b', 2.5], E: [ASP_BLUE, 1], F: [ASP_BLUE, 0.8] };
const TYPE_DASH = {
  TRA: 'tra_tsa', TSA: 'tra_tsa', TMZ: 'tmz', RMZ: 'tmz', FIR: 'fir', UIR: 'fir', ACC: 'fir', AWY: 'awy', ADIZ: 'adiz',
};
const TYPED = new Set(['PROHIBITED', 'RESTRICTED', 'TRA', 'TSA', 'DANGER', 'ALERT', 'WARNING', 'CTR', 'ATZ', 'MATZ', 'TMA', 'CTA', 'TMZ', 'RMZ', 'FIR', 'UIR', 'ACC', 'AWY', 'ADIZ']);
const DASH_GROUPS = Object.freeze({ s: null, d: [6, 3], e: [10, 5], f: [4, 6], tra_tsa: [6, 4], tmz: [2, 6], fir: [16, 6], awy: [10, 6], adiz: [8, 5] });

export function enrichAspStyles(features, categoryFn) {
  for (const f of features ?? []) {
    const p = f?.properties;
    if (!p) continue;
    const type = String(p.type ?? '').toUpperCase();
    const cls = String(p.class ?? '').toUpperCase();
    if (typeof categoryFn === 'function') p._fcat = categoryFn(f);
    const fill = FILL_ROWS.find((r) => r[0].includes(type));
    [p._fc, p._fo] = fill ? [fill[1], fill[2]] : CLASS_FILL[cls] ?? ['#aaaaaa', 0];
    const line = LINE_ROWS.find((r) => r[0].includes(type));
    [p._lc, p._lw] = line ? [line[1], line[2]] : CLASS_LINE[cls] ?? ['#aaaaaa', 0.6];
    if (TYPED.has(type)) p._dg = TYPE_DASH[type] ?? 's';
    else p._dg = cls === 'D' ? 'd' : cls === 'E' ? 'e' : cls === 'F' ? 'f' : 's';
  }
  return features;
}

// --- Aérodromes ---

function mainRunway(runways) {
  if (!Array.isArray(runways) || !runways.length) return null;
  return runways.find((r) => r?.mainRunway === true) ?? runways[0];
}

export function enrichAptStyles(features) {
  for (const f of features ?? []) {
    const p = f?.properties;
    if (!p) continue;
    const usage = airportUsage(p);
    // Sans pictogramme ULM distinct, un terrain ULM suit sa piste (dure ou en herbe).
    let surface = airportSurface(p);
    if (surface === 'ulm') surface = airportSurface({ ...p, type: 2 });
    if (surface === 'private') p._apt_icon = 'apt-private';
    else if (surface === 'unpaved') p._apt_icon = `apt-unpaved-${usage === 'mixed' ? 'civil' : usage}`;
    else p._apt_icon = `apt-${surface}-${usage}`;
    const heading = Number(mainRunway(p.runways)?.trueHeading);
    const known = mainRunway(p.runways)?.trueHeading !== undefined && mainRunway(p.runways)?.trueHeading !== null && Number.isFinite(heading);
    p._apt_rot = surface !== 'heliport' && known ? heading - 45 : 0;
  }
  return features;
}

// --- Couronnes intérieures ---

const CROWN_TYPES = new Set(['CTR', 'ATZ', 'MATZ', 'TMA', 'CTA']);
const SLICE_MS = 12;

export async function computeCrowns(collection, { now = () => performance.now(), yieldFn = () => new Promise((r) => setTimeout(r, 0)) } = {}) {
  const turf = globalThis.turf;
  const out = { type: 'FeatureCollection', features: [] };
  if (!turf?.buffer || !turf?.difference) return out;
  let sliceStart = now();
  for (const f of collection?.features ?? []) {
    const type = String(f?.properties?.type ?? '').toUpperCase();
    if (!CROWN_TYPES.has(type) || !f.geometry) continue;
    if (now() - sliceStart > SLICE_MS) {
      await yieldFn();
      sliceStart = now();
    }
    try {
      const inner = turf.buffer(f, -0.3, { units: 'nauticalmiles', steps: 8 });
      if (!inner?.geometry) continue;
      const crown = turf.difference(turf.featureCollection([f, inner]));
      if (!crown?.geometry) continue;
      crown.properties = { ...(crown.properties ?? {}), ...f.properties, type };
      out.features.push(crown);
    } catch {
      // géométrie invalide : pas de couronne
    }
  }
  return out;
}

// --- Images fixes ---

export function createTriangleIcon(size = 32, color = '#1a2e6c', filled = true, createCanvas = newCanvas) {
  const c = createCanvas(size, size);
  const ctx = c.getContext('2d');
  const k = size / 32;
  ctx.beginPath();
  ctx.moveTo(16 * k, 2.4 * k);
  ctx.lineTo(28.8 * k, 29.6 * k);
  ctx.lineTo(3.2 * k, 29.6 * k);
  ctx.closePath();
  ctx.lineWidth = 1;
  ctx.strokeStyle = color;
  if (filled) {
    ctx.fillStyle = color;
    ctx.fill();
  }
  ctx.stroke();
  return c;
}

function newCanvas(w, h) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

function altBadge() {
  const pr = 2;
  const c = newCanvas(48 * pr, 24 * pr);
  const ctx = c.getContext('2d');
  ctx.scale(pr, pr);
  ctx.fillStyle = '#2e7d32';
  ctx.beginPath();
  ctx.moveTo(12, 1);
  ctx.lineTo(36, 1);
  ctx.arc(36, 12, 11, -Math.PI / 2, Math.PI / 2);
  ctx.lineTo(12, 23);
  ctx.arc(12, 12, 11, Math.PI / 2, (3 * Math.PI) / 2);
  ctx.fill();
  return c;
}

function windsock() {
  const c = newCanvas(48, 20);
  const ctx = c.getContext('2d');
  const half = (x) => 8 - ((x - 4) / 40) * 6;
  for (let i = 0; i < 5; i++) {
    const x0 = 4 + i * 8;
    const x1 = x0 + 8;
    ctx.beginPath();
    ctx.moveTo(x0, 10 - half(x0));
    ctx.lineTo(x1, 10 - half(x1));
    ctx.lineTo(x1, 10 + half(x1));
    ctx.lineTo(x0, 10 + half(x0));
    ctx.closePath();
    ctx.fillStyle = i % 2 ? '#ffffff' : '#e2342a';
    ctx.fill();
    ctx.lineWidth = 0.5;
    ctx.strokeStyle = '#b5281f';
    ctx.stroke();
  }
  return c;
}

function parkingP() {
  const c = newCanvas(26, 26);
  const ctx = c.getContext('2d');
  ctx.fillStyle = '#2b4b9b';
  ctx.beginPath();
  if (ctx.roundRect) ctx.roundRect(0, 0, 26, 26, 5);
  else ctx.rect(0, 0, 26, 26);
  ctx.fill();
  ctx.fillStyle = '#ffffff';
  ctx.font = '700 19px Arial, sans-serif';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText('P', 13, 14);
  return c;
}

// Nom → [fabrique du canevas, options d'ajout].
export const STATIC_IMAGES = Object.freeze({
  'rpp-tri': [() => createTriangleIcon(32, '#1a2e6c', true), { pixelRatio: 1 }],
  'itv-alt-badge': [altBadge, { pixelRatio: 2, stretchX: [[46, 50]], stretchY: [[22, 26]], content: [24, 6, 72, 42] }],
  'vac-windsock': [windsock, { pixelRatio: 1 }],
  'vac-parking-P': [parkingP, { pixelRatio: 1 }],
});

// --- Calques ---

const none = { visibility: 'none' };
const overlap = { 'icon-allow-overlap': true, 'icon-ignore-placement': true };
// toujours montrées, et prises en compte par les étiquettes posées ensuite (marques de la route)
const shownAndBlocking = { 'icon-allow-overlap': true, 'icon-ignore-placement': false };
const collide = { 'icon-allow-overlap': false, 'icon-ignore-placement': false };
const member = (name) => ['==', ['get', '_src'], name];
const byState = ['case', ['==', ['get', '_inactive'], true], ROUTE_INACTIVE_COLOR, ROUTE_COLOR];
// Tronçon de la route où le chemin prévu passe sous le terrain (profil vertical).
export const ROUTE_TERRAIN_COLOR = '#ff6b35';
const lineByState = ['case', ['==', ['get', '_terrain'], true], ROUTE_TERRAIN_COLOR, byState];
const rcurve = (a, b, c) => ['interpolate', ['exponential', 1.26], ['zoom'], 5, a, 11, b, 17, c];
const vcurve = (base, a, b) => ['interpolate', ['exponential', base], ['zoom'], 12, a, 18, b];

// Calques déclarés sur un membre d'une source composite : le `source` désigne le membre.
function vacLayers() {
  const w = ['coalesce', ['get', '_w'], 12];
  const f = ['coalesce', ['get', '_fit'], 8];
  const twyFill = vcurve(2, ['max', ['*', w, 0.16], 4], ['*', w, 10.24]);
  const twyCasing = vcurve(2, ['+', ['max', ['*', w, 0.16], 4], 1.5], ['+', ['*', w, 10.24], 1.5]);
  const edge = vcurve(1.5, 0.8, 5);
  const label = (id, filter, font, size, extra = {}) => ({
    id, type: 'symbol', source: 'vac-labels', filter, layout: { ...none, 'text-field': ['get', '_text'], 'text-font': [font], 'text-size': size, ...extra.layout }, paint: extra.paint ?? {},
  });
  const rwyText = vcurve(2, ['min', 255, ['*', f, 0.16]], ['min', 255, ['*', f, 10.24]]);
  const rotVp = { 'text-rotate': ['coalesce', ['get', '_rot'], 0], 'text-rotation-alignment': 'viewport' };
  const free = { 'text-allow-overlap': true, 'text-ignore-placement': true };
  const rwyPaint = { 'text-color': '#ffffff', 'text-halo-color': 'rgba(0,0,0,0.35)', 'text-halo-width': 0.6 };
  return [
    { id: 'vac-area-fill', type: 'fill', source: 'vac-areas', layout: none, paint: { 'fill-color': ['coalesce', ['get', '_fill'], '#cbe3a2'], 'fill-opacity': ['coalesce', ['get', '_fo'], 1] } },
    { id: 'vac-area-line', type: 'line', source: 'vac-areas', layout: { ...none, 'line-join': 'round' }, paint: { 'line-color': ['coalesce', ['get', '_stroke'], '#7bb04e'], 'line-width': edge } },
    { id: 'vac-twy-casing', type: 'line', source: 'vac-twy', layout: { ...none, 'line-cap': 'round', 'line-join': 'round' }, paint: { 'line-color': ['coalesce', ['get', '_edge'], '#9aa0a6'], 'line-width': twyCasing } },
    { id: 'vac-twy-fill', type: 'line', source: 'vac-twy', layout: { ...none, 'line-cap': 'round', 'line-join': 'round' }, paint: { 'line-color': ['coalesce', ['get', '_fill'], '#c5c9ce'], 'line-width': twyFill } },
    { id: 'vac-rwy-casing', type: 'fill', source: 'vac-rwy-casing', layout: none, paint: { 'fill-color': ['coalesce', ['get', '_c'], '#ffffff'] } },
    { id: 'vac-rwy-fill', type: 'fill', source: 'vac-rwy-fill', layout: none, paint: { 'fill-color': ['coalesce', ['get', '_c'], '#6f7378'] } },
    { id: 'vac-thr', type: 'line', source: 'vac-thr', layout: { ...none, 'line-cap': 'round', 'line-join': 'round' }, paint: { 'line-color': '#ffffff', 'line-width': vcurve(1.5, 0.6, 6) } },
    { id: 'vac-helipad-circle', type: 'circle', source: 'vac-helipads', layout: none, paint: { 'circle-radius': vcurve(1.6, 5, 70), 'circle-color': 'rgba(0,0,0,0)', 'circle-stroke-color': '#e08a24', 'circle-stroke-width': vcurve(1.6, 1, 8) } },
    { id: 'vac-building-fill', type: 'fill', source: 'vac-buildings', layout: none, paint: { 'fill-color': '#F2A984', 'fill-opacity': 0.9 } },
    { id: 'vac-building-line', type: 'line', source: 'vac-buildings', layout: { ...none, 'line-join': 'round' }, paint: { 'line-color': '#000000', 'line-width': edge, 'line-opacity': 0.55 } },
    { id: 'vac-windsock', type: 'symbol', source: 'vac-windsocks', layout: { ...none, ...overlap, 'icon-image': 'vac-windsock', 'icon-rotate': ['coalesce', ['get', '_rot'], 0], 'icon-rotation-alignment': 'viewport', 'icon-size': vcurve(1.5, 0.35, 2.2) } },
    { id: 'vac-parking', type: 'symbol', source: 'vac-parking', layout: { ...none, 'icon-image': 'vac-parking-P', 'icon-size': vcurve(1.5, 0.4, 1.6), 'icon-anchor': 'center', 'text-field': ['get', '_ref'], 'text-font': ['Noto Sans Regular'], 'text-size': vcurve(1.5, 7, 34), 'text-anchor': 'left', 'text-offset': [0.9, 0], 'text-optional': true }, paint: { 'text-color': '#33502b' } },
    label('vac-label-rwy', ['==', ['get', '_kind'], 'qfu'], 'Noto Sans Bold', rwyText, { layout: { ...rotVp, ...free, 'text-letter-spacing': -0.06 }, paint: rwyPaint }),
    label('vac-label-dim', ['==', ['get', '_kind'], 'dim'], 'Noto Sans Regular', rwyText, { layout: { ...rotVp, ...free }, paint: rwyPaint }),
    label('vac-label-twy', ['==', ['get', '_cls'], 'twy'], 'Noto Sans Regular', vcurve(1.5, 7, 34), { layout: rotVp, paint: { 'text-color': '#000000' } }),
    label('vac-label-helipad', ['==', ['get', '_cls'], 'helipad'], 'Noto Sans Regular', vcurve(1.6, 10, 120), { layout: free, paint: { 'text-color': '#e08a24' } }),
  ];
}

function aspLayers() {
  const dg = (g) => ['==', ['get', '_dg'], g];
  const lines = Object.entries(DASH_GROUPS).map(([g, dash]) => ({
    id: `asp-line-${g}`, type: 'line', source: 'asp', filter: dg(g), layout: { ...none, 'line-cap': 'butt' },
    paint: { 'line-color': ['coalesce', ['get', '_lc'], '#aaaaaa'], 'line-width': ['coalesce', ['get', '_lw'], 0.6], ...(dash ? { 'line-dasharray': dash } : {}) },
  }));
  return [
    { id: 'asp-crown-fill', type: 'fill', source: 'asp-crown', layout: none, paint: { 'fill-color': ASP_BLUE, 'fill-opacity': 0.12 } },
    { id: 'asp-fill', type: 'fill', source: 'asp', layout: none, paint: { 'fill-color': ['coalesce', ['get', '_fc'], '#aaaaaa'], 'fill-opacity': ['coalesce', ['get', '_fo'], 0] } },
    { id: 'asp-band-d', type: 'line', source: 'asp', filter: dg('d'), layout: { ...none, 'line-cap': 'butt', 'line-join': 'round' }, paint: { 'line-color': '#00008b', 'line-width': 14, 'line-opacity': 0.12 } },
    ...lines,
    { id: 'asp-rz-fill', type: 'fill', source: 'asp-rz', filter: ['==', ['get', 'rT'], 'f'], layout: none, paint: { 'fill-color': ASP_RED, 'fill-opacity': 0.25 } },
    { id: 'airspace-highlight-fill', type: 'fill', source: 'airspace-highlight', paint: { 'fill-color': '#39ff14', 'fill-opacity': 0.1 } },
    { id: 'airspace-highlight-casing', type: 'line', source: 'airspace-highlight', layout: { 'line-join': 'round' }, paint: { 'line-color': '#0b1a10', 'line-width': 5, 'line-opacity': 0.55 } },
    { id: 'airspace-highlight-line', type: 'line', source: 'airspace-highlight', layout: { 'line-join': 'round' }, paint: { 'line-color': '#39ff14', 'line-width': 2.5 } },
  ];
}

function pointLayers(extras) {
  const seg = (status) => ['all', ['==', ['get', 'kind'], 'segment'], ['==', ['get', 'status'], status]];
  const itvLine = (id, status, dash, cap) => ({
    id, type: 'line', source: 'itv', filter: seg(status), layout: { ...none, 'line-cap': cap, 'line-join': 'round' },
    paint: { 'line-color': '#2e7d32', 'line-width': 1.2, ...(dash ? { 'line-dasharray': dash } : {}) },
  });
  const italic = (id, source, filter, field, color, offset) => ({
    id, type: 'symbol', source, ...(filter ? { filter } : {}),
    layout: { ...none, 'text-field': field, 'text-font': ['Noto Sans Italic'], 'text-anchor': 'left', 'text-offset': offset, 'text-optional': true, 'text-allow-overlap': false },
    paint: { 'text-color': color },
  });
  const obsColor = extras.OBS_ICON_COLOR ?? '#000000';
  const actColor = extras.ACTIVITY_COLOR ?? '#7a1fa2';
  const actFilter = extras.ACTIVITY_FILTER ?? ['has', '_icon'];
  return [
    itvLine('itv-line-mandatory', 'obligatoire', null, 'round'),
    itvLine('itv-line-recommended', 'recommandé', [5, 2], 'butt'),
    itvLine('itv-line-unspecified', 'non précisé', [2, 1.6], 'butt'),
    { id: 'itv-alt-label', type: 'symbol', source: 'itv', filter: ['all', ['==', ['get', 'kind'], 'segment'], ['==', ['typeof', ['get', 'alt_label']], 'string']],
      layout: { ...none, 'symbol-placement': 'line-center', 'icon-image': 'itv-alt-badge', 'icon-text-fit': 'both', 'icon-text-fit-padding': [0.5, 3.5, 0.5, 3.5], 'text-field': ['get', 'alt_label'], 'text-font': ['Noto Sans Bold'], 'text-size': 8, 'text-keep-upright': true, 'text-padding': 2 },
      paint: { 'text-color': '#ffffff' } },
    { id: 'nav-icon', type: 'symbol', source: 'nav', layout: { ...none, ...overlap, 'icon-image': ['coalesce', ['get', '_nav_icon'], 'nav-basic'] } },
    { id: 'apt-icon', type: 'symbol', source: 'apt', filter: AIRPORT_THINNING_FILTER, layout: { ...none, ...overlap, 'icon-image': ['get', '_apt_icon'], 'icon-rotate': ['coalesce', ['get', '_apt_rot'], 0], 'icon-rotation-alignment': 'map' } },
    { id: 'rpp-icon', type: 'symbol', source: 'rpp', layout: { ...none, ...overlap, 'icon-image': 'rpp-tri' } },
    { id: 'obs-icon', type: 'symbol', source: 'obs', ...(extras.OBS_STANDARD_FILTER ? { filter: extras.OBS_STANDARD_FILTER } : {}), layout: { ...none, ...overlap, 'icon-image': extras.OBS_DEFAULT_ICON_ID ?? 'obs-default' } },
    { id: 'obs-high-icon', type: 'symbol', source: 'obs', filter: extras.OBS_HIGH_FILTER ?? ['==', ['get', '_high'], true], layout: { ...none, ...overlap, 'icon-image': extras.OBS_HIGH_ICON_ID ?? 'obs-high' } },
    italic('obs-label', 'obs', extras.OBS_LABEL_FILTER ?? ['has', '_altFt'], ['concat', ['to-string', ['get', '_altFt']], ' ft'], obsColor, [0.7, 0]),
    { id: 'obs-wind-icon', type: 'symbol', source: 'obs-wind', layout: { ...none, ...overlap, 'icon-image': extras.OBS_WIND_TURBINE_ICON_ID ?? 'obs-wind' } },
    italic('obs-wind-label', 'obs-wind', null, ['get', '_label'], obsColor, [0.7, 0]),
    { id: 'act-icon', type: 'symbol', source: 'act', filter: actFilter, layout: { ...none, ...overlap, 'icon-image': ['get', '_icon'], 'icon-anchor': 'center' } },
    italic('act-label', 'act', ['all', actFilter, ['!=', ['coalesce', ['get', '_ref'], ''], '']], ['get', '_ref'], actColor, extras.ACTIVITY_LABEL_OFFSET_EXPRESSION ?? [0.9, 0]),
    { id: 'hot-outer', type: 'circle', source: 'hot', layout: none, paint: { 'circle-radius': 9, 'circle-color': 'rgba(232,160,0,0.4)', 'circle-stroke-color': '#e8a000', 'circle-stroke-width': 2.25 } },
    { id: 'hot-inner', type: 'circle', source: 'hot', layout: none, paint: { 'circle-radius': 3.75, 'circle-color': '#e8a000' } },
    { id: 'asp-label-icon', type: 'symbol', source: 'asp-labels', layout: { ...none, ...overlap, 'symbol-placement': 'line-center', 'icon-image': ['get', '_img'], 'icon-rotation-alignment': 'map', 'icon-pitch-alignment': 'map' } },
    ...['nav', 'apt', 'rpp'].map((k) => ({
      id: `${k}-label-icon`, type: 'symbol', source: `${k}-labels`, ...(k === 'apt' ? { filter: AIRPORT_THINNING_FILTER } : {}),
      // étiquettes sans surimpression : une étiquette qui en touche une déjà posée (ou une marque
      // de la route) est cachée ; les points de la route et les terrains contrôlés d'abord
      layout: {
        ...none, ...collide, 'symbol-sort-key': ['coalesce', ['get', '_lblPri'], 2], 'icon-image': ['get', '_img'], 'icon-anchor': 'top-left',
        'icon-offset': ['coalesce', ['get', '_off'], ['literal', [0, 0]]], 'icon-rotation-alignment': 'viewport', 'icon-pitch-alignment': 'viewport',
      },
    })),
  ];
}

export function routeLayers(hitWidth = 15) {
  const ring = (id, t, radius, black) => ({
    id, type: 'circle', source: 'route-wp', filter: ['==', ['get', '_t'], t],
    paint: { 'circle-radius': radius, 'circle-color': 'rgba(0,0,0,0)', 'circle-stroke-color': black ? '#000000' : byState, 'circle-stroke-width': black ? rcurve(1.75, 7, 28) : rcurve(1.25, 5, 20) },
  });
  const start = rcurve(3.5, 14, 56);
  const end = rcurve(4.75, 19, 76);
  return [
    { id: 'route-line-halo', type: 'line', source: 'route-line', layout: { 'line-cap': 'round', 'line-join': 'round' }, paint: { 'line-color': '#000000', 'line-width': rcurve(2, 8, 32), 'line-opacity': 0.95 } },
    { id: 'route-line', type: 'line', source: 'route-line', layout: { 'line-cap': 'round', 'line-join': 'round' }, paint: { 'line-color': lineByState, 'line-width': rcurve(1.5, 6, 24), 'line-opacity': 0.95 } },
    { id: 'route-alt-line', type: 'line', source: 'route-alt-line', layout: { 'line-cap': 'butt', 'line-join': 'round' }, paint: { 'line-color': byState, 'line-width': rcurve(1.5, 6, 24), 'line-opacity': 0.95, 'line-dasharray': [2.2, 2.2] } },
    { id: 'route-tick-dot', type: 'circle', source: 'route-ticks', paint: { 'circle-color': byState, 'circle-radius': rcurve(1.5, 5, 20), 'circle-stroke-color': '#000000', 'circle-stroke-width': rcurve(0.5, 2, 8) } },
    ring('route-wp-start', 'start', start, true), ring('route-wp-start-magenta', 'start', start, false),
    ring('route-wp-mid', 'mid', start, true), ring('route-wp-mid-magenta', 'mid', start, false),
    ring('route-wp-end-base', 'end', end, true), ring('route-wp-end-yellow', 'end', end, false),
    { id: 'route-wp-end-dot', type: 'circle', source: 'route-wp', filter: ['==', ['get', '_t'], 'end'], paint: { 'circle-radius': 2.5, 'circle-color': '#000000' } },
    { id: 'route-hdg-icon', type: 'symbol', source: 'route-hdg', layout: { ...shownAndBlocking, 'icon-image': 'route-hdg-frame', 'icon-rotate': ['get', '_bearing'], 'icon-rotation-alignment': 'map', 'icon-pitch-alignment': 'map', 'icon-size': 1 } },
    { id: 'route-hdg-label-icon', type: 'symbol', source: 'route-hdg', layout: { ...shownAndBlocking, 'icon-image': ['get', '_labelImg'], 'icon-rotate': ['coalesce', ['get', '_labelAngle'], ['get', '_bearing']], 'icon-rotation-alignment': 'map', 'icon-size': 1 } },
    { id: 'route-tick-icon', type: 'symbol', source: 'route-tick-lbl', layout: { ...shownAndBlocking, 'icon-image': ['get', '_labelImg'], 'icon-rotate': ['get', '_angle'], 'icon-rotation-alignment': 'map', 'icon-offset': [0, 0], 'icon-size': 1 } },
    { id: ROUTE_HIT_LINE_LAYER, type: 'line', source: 'route-hit', layout: { 'line-cap': 'round', 'line-join': 'round' }, paint: { 'line-color': '#000000', 'line-width': hitWidth, 'line-opacity': 0.001 } },
    { id: ROUTE_HIT_WP_LAYER, type: 'circle', source: 'route-wp', filter: ['>=', ['coalesce', ['get', '_i'], -1], 0], paint: { 'circle-radius': 12, 'circle-color': '#000000', 'circle-opacity': 0.001, 'circle-stroke-width': 0 } },
  ];
}

const cardLayer = () => ({
  id: 'airspace-press-card-icon', type: 'symbol', source: 'airspace-press-card',
  layout: { ...overlap, 'icon-image': ['get', '_img'], 'icon-anchor': 'center', 'icon-size': 1, 'icon-rotation-alignment': 'viewport' },
});

// Tous les calques, de bas en haut ; un calque déclaré sur un membre passe sur sa source
// composite avec le filtre de son membre.
export function allLayers({ hitWidth = 15, extras = {} } = {}) {
  const layers = [...vacLayers(), ...aspLayers(), ...pointLayers(extras), ...routeLayers(hitWidth), cardLayer()];
  return layers.map((layer) => {
    const composite = COMPOSITE_OF.get(layer.source);
    if (!composite) return layer;
    const keep = member(layer.source);
    return { ...layer, source: composite, filter: layer.filter ? ['all', keep, layer.filter] : keep };
  });
}

export const VAC_LAYER_IDS = Object.freeze(vacLayers().map((l) => l.id));
