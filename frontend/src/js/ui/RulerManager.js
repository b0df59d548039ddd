// Règle : Maj enfoncée, un clic fixe A, la ligne suit le pointeur, un second clic fixe B ; cap
// magnétique, distance et temps de vol dans les deux sens, graduations en NM. Une source et
// trois couches pour toute la règle ; les textes sont des marqueurs réutilisés.
import { state } from '../state.js';
import { distNM, trueBearing } from '../utils/geo.js';
import { stopMapEvent } from '../map/MapEvents.js';
import { createLayerGroup, createMarker } from '../map/MapOverlays.js';

const RULER_SOURCE_ID = 'skarvel-ruler';
const RULER_LAYERS = ['skarvel-ruler-halo', 'skarvel-ruler-line', 'skarvel-ruler-dot'];
const RULER_MIN_NM = 0.01;
const RULER_TICKS_MIN_NM = 0.5;
export const DEFAULT_GROUND_SPEED_KT = 120;
const MAIN_OFFSET_PX = 26;
const TICK_OFFSET_PX = 14;

// --- calculs sans page ---------------------------------------------------------------------

export function formatRulerTime(minutes) {
  const total = Math.round(minutes);
  if (total < 60) return `${total}'`;
  return `${Math.floor(total / 60)}h${String(total % 60).padStart(2, '0')}'`;
}

export function magneticBearingText(trueDeg, declination) {
  return String(Math.round((trueDeg - declination + 360) % 360)).padStart(3, '0');
}

function rulerTickStep(distanceNm) {
  if (distanceNm > 200) return 50;
  if (distanceNm > 100) return 20;
  if (distanceNm > 50) return 10;
  if (distanceNm > 20) return 5;
  if (distanceNm > 10) return 2;
  return 1;
}

// Graduations (valeur, fraction de A vers B) ; aucune sous 0,5 NM ni à moins de 0,05 NM de B.
export function rulerTicks(distanceNm) {
  if (!(distanceNm >= RULER_TICKS_MIN_NM)) return [];
  const step = rulerTickStep(distanceNm);
  const out = [];
  for (let k = 1; k * step < distanceNm - 0.05; k++) out.push({ value: k * step, fraction: (k * step) / distanceNm });
  return out;
}

export function rulerTexts(a, b, { declination = 0, groundSpeedKt = DEFAULT_GROUND_SPEED_KT } = {}) {
  const distanceNm = distNM(a, b);
  const time = formatRulerTime((distanceNm / groundSpeedKt) * 60);
  const dist = `${distanceNm.toFixed(1)} NM`;
  const fwd = magneticBearingText(trueBearing(a, b), declination);
  const back = magneticBearingText(trueBearing(b, a), declination);
  return {
    distanceNm,
    forward: `▶  ${fwd}°Mv  ·  ${dist}  ·  ${time}`,
    backward: `◀  ${back}°Mv  ·  ${dist}  ·  ${time}`,
  };
}

// Angle écran de A vers B ramené dans −90..90, pour que les textes ne soient jamais à l'envers.
export function readableAngle(pa, pb) {
  let angle = (Math.atan2(pb.y - pa.y, pb.x - pa.x) * 180) / Math.PI;
  if (angle > 90) angle -= 180;
  else if (angle < -90) angle += 180;
  return angle;
}

export function rulerFeatures(a, b, ends, ticks) {
  const features = [
    { type: 'Feature', properties: { _t: 'line' }, geometry: { type: 'LineString', coordinates: [[a.lng, a.lat], [b.lng, b.lat]] } },
  ];
  for (const p of ends) features.push({ type: 'Feature', properties: { _t: 'end' }, geometry: { type: 'Point', coordinates: [p.lng, p.lat] } });
  for (const tick of ticks) {
    const lat = a.lat + (b.lat - a.lat) * tick.fraction;
    const lng = a.lng + (b.lng - a.lng) * tick.fraction;
    features.push({ type: 'Feature', properties: { _t: 'tick' }, geometry: { type: 'Point', coordinates: [lng, lat] } });
  }
  return { type: 'FeatureCollection', features };
}

const EMPTY = { type: 'FeatureCollection', features: [] };

function readNumberField(id) {
  const el = typeof document !== 'undefined' ? document.getElementById(id) : null;
  const n = el ? parseFloat(el.value) : Number.NaN;
  return Number.isFinite(n) ? n : null;
}

// Saisie de texte : un Maj tapé dans un champ, une zone de texte ou un élément éditable ne
// démarre pas la règle.
export function isTextEntry(el) {
  if (!el || typeof el !== 'object') return false;
  const tag = String(el.tagName || '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || Boolean(el.isContentEditable);
}

// --- état de la règle ------------------------------------------------------------------------

const ruler = {
  active: false,
  a: null,
  data: EMPTY,
  installed: false,
  onStyleLoad: null,
  group: null,
  mains: [],
  ticks: [],
  pending: null,
  frame: null,
  onMove: null,
  onClick: null,
};

function nativeMap() {
  return state.map ? state.map.getMaplibreMap() : null;
}

function install() {
  const map = nativeMap();
  if (!map) return;
  try {
    const source = map.getSource(RULER_SOURCE_ID);
    if (source) source.setData(ruler.data);
    else map.addSource(RULER_SOURCE_ID, { type: 'geojson', data: ruler.data });
    const lineFilter = ['==', ['geometry-type'], 'LineString'];
    const layout = { 'line-cap': 'round', 'line-join': 'round' };
    if (!map.getLayer(RULER_LAYERS[0])) {
      map.addLayer({ id: RULER_LAYERS[0], type: 'line', source: RULER_SOURCE_ID, filter: lineFilter, layout, paint: { 'line-color': '#000', 'line-width': 6, 'line-opacity': 0.55 } });
    }
    if (!map.getLayer(RULER_LAYERS[1])) {
      map.addLayer({ id: RULER_LAYERS[1], type: 'line', source: RULER_SOURCE_ID, filter: lineFilter, layout, paint: { 'line-color': '#fff', 'line-width': 2.5, 'line-opacity': 1 } });
    }
    if (!map.getLayer(RULER_LAYERS[2])) {
      const end = ['==', ['get', '_t'], 'end'];
      map.addLayer({
        id: RULER_LAYERS[2],
        type: 'circle',
        source: RULER_SOURCE_ID,
        filter: ['==', ['geometry-type'], 'Point'],
        paint: {
          'circle-radius': ['case', end, 5, 3.5],
          'circle-color': '#fff',
          'circle-stroke-color': '#000',
          'circle-stroke-width': ['case', end, 2, 1.5],
        },
      });
    }
    ruler.installed = true;
  } catch {
    // style pas prêt : le prochain style.load installe
    ruler.installed = false;
  }
}

function publish(data) {
  ruler.data = data;
  if (!ruler.installed) return;
  try {
    nativeMap()?.getSource(RULER_SOURCE_ID)?.setData(data);
  } catch {
    // remplacement de style en cours : le prochain style.load republie
  }
}

// --- étiquettes ----------------------------------------------------------------------------

function newLabel(kind) {
  const size = kind === 'main' ? [320, 22] : [44, 16];
  const marker = createMarker([0, 0], {
    icon: { className: `skarvel-ruler-label skarvel-ruler-label-${kind}`, html: '<span class="skarvel-ruler-text"></span>', iconSize: size },
    interactive: false,
    zIndexOffset: kind === 'main' ? 600 : 590,
  });
  const label = { marker, kind };
  ruler.group?.addLayer(marker);
  return label;
}

function showLabel(label, position, text, angle) {
  label.marker.setLatLng(position);
  const el = label.marker.getElement();
  if (!el) return;
  el.style.display = '';
  const span = el.querySelector('.skarvel-ruler-text');
  if (span) {
    if (span.textContent !== text) span.textContent = text;
    span.style.transform = `rotate(${angle}deg)`;
  }
}

function hideLabel(label) {
  const el = label.marker.getElement();
  if (el) el.style.display = 'none';
}

function hideAllLabels() {
  for (const l of ruler.mains) hideLabel(l);
  for (const l of ruler.ticks) hideLabel(l);
}

function destroyLabels() {
  for (const l of [...ruler.mains, ...ruler.ticks]) l.marker.remove();
  ruler.mains = [];
  ruler.ticks = [];
}

// --- tracé d'une mesure ----------------------------------------------------------------------

function clearMeasure() {
  publish(EMPTY);
  hideAllLabels();
}

function drawMeasure(a, b, ends) {
  if (state.drawingsVisible === false) {
    clearMeasure();
    return;
  }
  const view = state.map;
  const distance = distNM(a, b);
  if (distance < RULER_MIN_NM) {
    hideAllLabels();
    publish(rulerFeatures(a, b, ends, []));
    return;
  }
  const texts = rulerTexts(a, b, {
    declination: readNumberField('decl') ?? 0,
    groundSpeedKt: readNumberField('gs') ?? DEFAULT_GROUND_SPEED_KT,
  });
  const pa = view.latLngToContainerPoint(a);
  const pb = view.latLngToContainerPoint(b);
  const angle = readableAngle(pa, pb);
  const dx = pb.x - pa.x;
  const dy = pb.y - pa.y;
  const len = Math.hypot(dx, dy) || 1;
  const nx = -dy / len;
  const ny = dx / len;
  const mid = { x: (pa.x + pb.x) / 2, y: (pa.y + pb.y) / 2 };
  while (ruler.mains.length < 2) ruler.mains.push(newLabel('main'));
  const at = (p, k) => view.containerPointToLatLng([p.x + nx * k, p.y + ny * k]);
  showLabel(ruler.mains[0], at(mid, -MAIN_OFFSET_PX), texts.forward, angle);
  showLabel(ruler.mains[1], at(mid, MAIN_OFFSET_PX), texts.backward, angle);

  const ticks = rulerTicks(distance);
  while (ruler.ticks.length < ticks.length) ruler.ticks.push(newLabel('tick'));
  ticks.forEach((tick, i) => {
    const p = { x: pa.x + dx * tick.fraction, y: pa.y + dy * tick.fraction };
    showLabel(ruler.ticks[i], at(p, TICK_OFFSET_PX), String(tick.value), angle);
  });
  for (let i = ticks.length; i < ruler.ticks.length; i++) hideLabel(ruler.ticks[i]);
  publish(rulerFeatures(a, b, ends, ticks));
}

// --- cycle de mesure -------------------------------------------------------------------------

function awaitClick() {
  state.map.once('click', ruler.onClick);
}

function stopMoves() {
  if (ruler.onMove) state.map.off('mousemove', ruler.onMove);
  if (ruler.frame !== null) cancelAnimationFrame(ruler.frame);
  ruler.frame = null;
  ruler.pending = null;
}

function handleMove(e) {
  if (!ruler.active || !ruler.a || !e.latlng) return;
  ruler.pending = e.latlng;
  if (ruler.frame !== null) return;
  ruler.frame = requestAnimationFrame(() => {
    ruler.frame = null;
    const b = ruler.pending;
    ruler.pending = null;
    if (ruler.active && ruler.a && b) drawMeasure(ruler.a, b, [ruler.a]);
  });
}

function handleClick(e) {
  if (!ruler.active) return;
  stopMapEvent(e);
  const p = e.latlng;
  if (!ruler.a) {
    clearMeasure();
    ruler.a = p;
    drawMeasure(p, p, [p]);
    state.map.on('mousemove', ruler.onMove);
  } else {
    stopMoves();
    drawMeasure(ruler.a, p, [ruler.a, p]);
    ruler.a = null;
  }
  awaitClick();
}

function activate() {
  const view = state.map;
  if (!view || ruler.active) return;
  ruler.active = true;
  ruler.a = null;
  ruler.data = EMPTY;
  view.boxZoom?.disable();
  view.getContainer().classList.add('ruler-measuring');
  ruler.onStyleLoad = () => {
    if (ruler.active) install();
  };
  view.getMaplibreMap().on('style.load', ruler.onStyleLoad);
  install();
  awaitClick();
}

function deactivate() {
  const view = state.map;
  if (!view || !ruler.active) return;
  ruler.active = false;
  ruler.a = null;
  stopMoves();
  clearMeasure();
  destroyLabels();
  const map = view.getMaplibreMap();
  if (ruler.onStyleLoad) map.off('style.load', ruler.onStyleLoad);
  ruler.onStyleLoad = null;
  for (const id of [...RULER_LAYERS].reverse()) {
    try {
      if (map.getLayer(id)) map.removeLayer(id);
    } catch {
      // style en rechargement
    }
  }
  try {
    if (map.getSource(RULER_SOURCE_ID)) map.removeSource(RULER_SOURCE_ID);
  } catch {
    // style en rechargement
  }
  ruler.installed = false;
  view.off('click', ruler.onClick);
  view.boxZoom?.enable();
  view.getContainer().classList.remove('ruler-measuring');
}

export function initRuler() {
  const view = state.map;
  if (!view || ruler.group) return;
  ruler.group = createLayerGroup();
  ruler.group.addTo(state.drawingsLayer ?? view);
  ruler.onMove = handleMove;
  ruler.onClick = handleClick;
  document.addEventListener('keydown', (e) => {
    if (isTextEntry(document.activeElement) || isTextEntry(e.target)) return;
    if (e.key === 'Shift' && !e.repeat && !ruler.active) activate();
    else if (e.key === 'Escape' && ruler.active) {
      e.preventDefault();
      deactivate();
    }
  });
  document.addEventListener('keyup', (e) => {
    if (e.key === 'Shift' && ruler.active) deactivate();
  });
}
