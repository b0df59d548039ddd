// Outil de réglage zoom des surcouches : plage de visibilité et courbe de taille de chaque entrée,
// épaisseur des barbules, appliqués en direct, enregistrés et exportés en JSON. Installe aussi le
// réglage enregistré au démarrage.
import { state } from '../state.js';
import { savePrefsInBackground } from '../storage/PrefsManager.js';
import { makePanelDraggable } from '../ui/PanelDrag.js';
import { escapeHtml as esc } from '../utils/html.js';
import * as GL from '../map/VectorGLRenderer.js';
import { refreshOverlayLabels } from '../map/VectorOverlayManager.js';
import {
  OVERLAY_ZOOM_TUNING_META, overlayTuningMeta, sanitizeOverlayZoomTuning, createDefaultOverlayZoomTuning, sanitizeWindBarbAppearance,
  evaluateZoomCurve, isOverlayZoomVisible, WIND_BARB_APPEARANCE_DEFAULTS, MIN_WIND_BARB_STROKE_WIDTH, MAX_WIND_BARB_STROKE_WIDTH,
} from '../map/OverlayZoomTuning.js';
import { overlayTuningPrefsPatch, stashTuningDefaults } from './TuningDefaultsStash.js';
import { signalRouteRedraw } from '../utils/events.js';

const ZMIN = 2.5;
const ZMAX = 20;
const TICKS = [2.5, 5, 7, 10, 13, 16, 20];
const STRIP = { w: 336, h: 68, x0: 28, x1: 308, y: 30 };
const CHART = { w: 420, h: 240, x0: 42, x1: 378, y0: 32, y1: 212 };

const T = {
  model: createDefaultOverlayZoomTuning(),
  wind: sanitizeWindBarbAppearance(WIND_BARB_APPEARANCE_DEFAULTS),
  active: 'apt_icon',
  drag: null,
  ready: false,
  el: {},
  alwaysOpen: false,
};

const deps = { renderer: GL, savePrefs: savePrefsInBackground, refreshLabels: refreshOverlayLabels };

const zoomNow = () => Number(state.map?.getZoom?.() ?? 0);
const fmt = (v, d) => Number(v).toFixed(d);

// --- Règles pures ---

// Poignée de la plage : minimum ou maximum tiré vers un zoom, « aucun » près des bords.
export function dragVisibilityHandle(entry, handle, zoom) {
  const z = Math.min(ZMAX, Math.max(ZMIN, zoom));
  if (handle === 'min') {
    const v = Math.min(z, (entry.maxzoom ?? ZMAX) - 0.1);
    return { ...entry, minzoom: v <= ZMIN + 0.3 ? null : Math.round(v * 10) / 10 };
  }
  const v = Math.max(z, (entry.minzoom ?? ZMIN) + 0.1);
  return { ...entry, maxzoom: v >= ZMAX - 0.3 ? null : Math.round(v * 10) / 10 };
}

// Point ajouté au milieu du plus grand écart (le premier à égalité).
export function addStopTo(stops) {
  const list = Array.isArray(stops) ? stops.map((s) => ({ ...s })) : [];
  if (list.length < 2) return [...list, { zoom: 19, value: list.length ? list[list.length - 1].value : 1 }];
  const sorted = [...list].sort((a, b) => a.zoom - b.zoom);
  let best = 0;
  for (let i = 1; i < sorted.length - 1; i += 1) if (sorted[i + 1].zoom - sorted[i].zoom > sorted[best + 1].zoom - sorted[best].zoom) best = i;
  const a = sorted[best];
  const b = sorted[best + 1];
  return [...list, { zoom: (a.zoom + b.zoom) / 2, value: (a.value + b.value) / 2 }];
}

export function exportFileName(date = new Date()) {
  return `skarvel-overlay-zoom-tuning-${date.toISOString().slice(0, 10)}.json`;
}

// --- Application ---

function apply(changedKeys) {
  T.model = sanitizeOverlayZoomTuning(T.model);
  state.overlayZoomTuning = sanitizeOverlayZoomTuning(T.model);
  deps.renderer.setOverlayZoomTuning?.(T.model);
  deps.savePrefs(overlayTuningPrefsPatch());
  stashTuningDefaults();
  deps.refreshLabels?.();
  const route = changedKeys.includes('route_hdg') || changedKeys.includes('route_tick');
  if (route && (state.routePoints?.length ?? 0) > 0) signalRouteRedraw();
}

function applyWind() {
  T.wind = sanitizeWindBarbAppearance(T.wind);
  state.windBarbAppearance = { ...T.wind };
  deps.renderer.setWindBarbAppearance?.(T.wind);
  deps.savePrefs(overlayTuningPrefsPatch());
  stashTuningDefaults();
}

export function initOverlayTuningTool(tuning, windBarbAppearance) {
  if (T.ready) return;
  T.ready = true;
  T.model = sanitizeOverlayZoomTuning(tuning);
  T.wind = sanitizeWindBarbAppearance(windBarbAppearance);
  state.overlayZoomTuning = sanitizeOverlayZoomTuning(T.model);
  state.windBarbAppearance = { ...T.wind };
  deps.renderer.setOverlayZoomTuning?.(T.model);
  deps.renderer.setWindBarbAppearance?.(T.wind);
  if (typeof document === 'undefined') return;
  const ids = ['zoomTuningPanel', 'zoomTuneTargets', 'zoomTuneTitle', 'zoomTuneSubtitle', 'zoomTuneVisibility', 'zoomTuneVisibilityMeta', 'zoomTuneWindBarbsSection', 'zoomTuneWindBarbs', 'zoomTuneStops', 'zoomTuneChart', 'zoomTuneExport', 'zoomTuneAddStop', 'zoomTuneResetCurrent', 'zoomTuneResetWindBarbs', 'zoomTuneResetAll', 'zoomTuneCopy', 'zoomTuneDownload'];
  for (const id of ids) T.el[id] = document.getElementById(id);
  const panel = T.el.zoomTuningPanel;
  if (!panel) return;
  makePanelDraggable(panel, '.p-head', { desktopOnly: true, freezeSize: false });
  if (typeof MutationObserver === 'function') {
    let open = panel.classList.contains('open');
    new MutationObserver(() => {
      const now = panel.classList.contains('open');
      if (now && !open) render();
      open = now;
    }).observe(panel, { attributes: true, attributeFilter: ['class'] });
  } else {
    T.alwaysOpen = true;
  }
  bind();
  render();
}

export function refreshOverlayTuningTool() {
  if (T.ready) render();
}

const isOpen = () => T.alwaysOpen || Boolean(T.el.zoomTuningPanel?.classList.contains('open'));

function bind() {
  const e = T.el;
  e.zoomTuneTargets?.addEventListener('click', (ev) => {
    const btn = ev.target.closest?.('[data-tune-key]');
    if (!btn) return;
    T.active = btn.getAttribute('data-tune-key');
    render();
  });
  document.querySelectorAll('#overlayPanel input[data-overlay], #overlayPanel input[type="checkbox"]').forEach((i) => i.addEventListener('change', () => renderTargets()));
  e.zoomTuneAddStop?.addEventListener('click', () => {
    const entry = T.model[T.active];
    entry.stops = addStopTo(entry.stops);
    apply([T.active]);
    render();
  });
  e.zoomTuneResetCurrent?.addEventListener('click', () => {
    T.model[T.active] = createDefaultOverlayZoomTuning()[T.active];
    apply([T.active]);
    render();
  });
  e.zoomTuneResetAll?.addEventListener('click', () => {
    T.model = createDefaultOverlayZoomTuning();
    apply(OVERLAY_ZOOM_TUNING_META.map((m) => m.key));
    render();
  });
  e.zoomTuneResetWindBarbs?.addEventListener('click', () => {
    T.wind = sanitizeWindBarbAppearance(WIND_BARB_APPEARANCE_DEFAULTS);
    applyWind();
    render();
  });
  e.zoomTuneWindBarbs?.addEventListener('input', (ev) => {
    const input = ev.target.closest?.('[data-wind-barb-appearance="strokeWidth"]');
    if (!input) return;
    const v = Number(input.value);
    if (!Number.isFinite(v) || input.value === '') return;
    T.wind.strokeWidth = Math.min(MAX_WIND_BARB_STROKE_WIDTH, Math.max(MIN_WIND_BARB_STROKE_WIDTH, v));
    applyWind();
    input.value = String(T.wind.strokeWidth);
  });
  e.zoomTuneStops?.addEventListener('change', (ev) => {
    const input = ev.target.closest?.('input[data-stop]');
    if (!input) return;
    const v = Number(input.value);
    if (!Number.isFinite(v)) return;
    const stop = T.model[T.active].stops[Number(input.getAttribute('data-stop'))];
    if (!stop) return;
    stop[input.getAttribute('data-field')] = v;
    apply([T.active]);
    render();
  });
  e.zoomTuneStops?.addEventListener('click', (ev) => {
    const btn = ev.target.closest?.('button[data-remove-stop]');
    if (!btn) return;
    const entry = T.model[T.active];
    if (entry.stops.length <= 2) return;
    entry.stops.splice(Number(btn.getAttribute('data-remove-stop')), 1);
    apply([T.active]);
    render();
  });
  e.zoomTuneCopy?.addEventListener('click', copyJson);
  e.zoomTuneDownload?.addEventListener('click', downloadJson);
  e.zoomTuneVisibility?.addEventListener('mousedown', (ev) => startDrag(ev, 'strip'));
  e.zoomTuneChart?.addEventListener('mousedown', (ev) => startDrag(ev, 'chart'));
  state.map?.on?.('zoom', () => {
    if (isOpen()) render();
  });
}

function svgPoint(svg, ev, w, h) {
  const r = svg.getBoundingClientRect();
  return { x: ((ev.clientX - r.left) / (r.width || w)) * w, y: ((ev.clientY - r.top) / (r.height || h)) * h };
}

function startDrag(ev, where) {
  const svg = ev.target.closest?.('svg');
  const handle = ev.target.closest?.('[data-handle]')?.getAttribute('data-handle');
  const point = ev.target.closest?.('[data-point]')?.getAttribute('data-point');
  if (!svg || (where === 'strip' && !handle) || (where === 'chart' && point === undefined) || (where === 'chart' && point === null)) return;
  ev.preventDefault();
  const meta = overlayTuningMeta(T.active);
  T.drag = where === 'strip' ? { where, handle } : { where, index: Number(point), top: meta.chartMax };
  const move = (e) => {
    if (!T.drag) return;
    if (T.drag.where === 'strip') {
      const p = svgPoint(svg, e, STRIP.w, STRIP.h);
      const zoom = ZMIN + ((p.x - STRIP.x0) / (STRIP.x1 - STRIP.x0)) * (ZMAX - ZMIN);
      T.model[T.active] = dragVisibilityHandle(T.model[T.active], T.drag.handle, zoom);
      renderStrip();
      renderSummary();
    } else {
      const p = svgPoint(svg, e, CHART.w, CHART.h);
      const stop = T.model[T.active].stops[T.drag.index];
      stop.zoom = Math.min(ZMAX, Math.max(ZMIN, ZMIN + ((p.x - CHART.x0) / (CHART.x1 - CHART.x0)) * (ZMAX - ZMIN)));
      stop.value = Math.min(T.drag.top, Math.max(0.01, ((CHART.y1 - p.y) / (CHART.y1 - CHART.y0)) * T.drag.top));
      renderSummary();
      renderStops();
      renderChart();
    }
  };
  const up = () => {
    document.removeEventListener('mousemove', move);
    document.removeEventListener('mouseup', up);
    T.drag = null;
    apply([T.active]);
    render();
  };
  document.addEventListener('mousemove', move);
  document.addEventListener('mouseup', up);
}

async function copyJson() {
  const text = T.el.zoomTuneExport?.value ?? '';
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    T.el.zoomTuneExport?.select();
    document.execCommand?.('copy');
  }
  const btn = T.el.zoomTuneCopy;
  btn.textContent = 'Copie';
  setTimeout(() => {
    btn.textContent = 'Copier JSON';
  }, 1200);
}

function downloadJson() {
  const blob = new Blob([T.el.zoomTuneExport?.value ?? ''], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = exportFileName();
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// --- Rendu ---

function overlayEnabled(meta) {
  if (meta.overlay === 'route') return state.routeVisible !== false;
  if (meta.overlay === 'weather') return Boolean(state.weather?.enabled ?? state.weatherEnabled);
  const box = [...document.querySelectorAll('#overlayPanel input[data-overlay]')].find((i) => i.getAttribute('data-overlay') === meta.overlay);
  return Boolean(box?.checked);
}

function visibleNow(meta) {
  const e = T.model[meta.key];
  const z = zoomNow();
  return overlayEnabled(meta) && (!meta.layers.length || (z >= (e.minzoom ?? ZMIN) && z <= (e.maxzoom ?? ZMAX)));
}

function render() {
  renderTargets();
  renderSummary();
  renderStrip();
  renderWind();
  renderStops();
  renderChart();
  if (T.el.zoomTuneExport) T.el.zoomTuneExport.value = JSON.stringify(sanitizeOverlayZoomTuning(T.model), null, 2);
}

function renderTargets() {
  if (!T.el.zoomTuneTargets) return;
  T.el.zoomTuneTargets.innerHTML = OVERLAY_ZOOM_TUNING_META.map((m) => `<button type="button" class="zoom-tune-target${m.key === T.active ? ' active' : ''}" data-tune-key="${esc(m.key)}">`
    + `<span>${esc(m.label)}</span><b>${m.kind === 'icon' ? 'ICONE' : 'LABEL'}</b><i>${overlayEnabled(m) ? 'ON' : 'OFF'}</i><em>${visibleNow(m) ? 'VISIBLE' : 'HORS PLAGE'}</em></button>`).join('');
}

function renderSummary() {
  const meta = overlayTuningMeta(T.active);
  const z = zoomNow();
  if (T.el.zoomTuneTitle) T.el.zoomTuneTitle.textContent = meta.label;
  if (T.el.zoomTuneSubtitle) {
    const vis = isOverlayZoomVisible(T.model, T.active, z) ? 'visible' : 'masque';
    T.el.zoomTuneSubtitle.textContent = `z ${fmt(z, 1)}  ·  ${meta.valueName} ${fmt(evaluateZoomCurve(T.model[T.active], z), meta.decimals)}  ·  ${vis}`;
  }
}

const sx = (z) => STRIP.x0 + ((z - ZMIN) / (ZMAX - ZMIN)) * (STRIP.x1 - STRIP.x0);

function renderStrip() {
  const e = T.model[T.active];
  const lo = e.minzoom ?? ZMIN;
  const hi = e.maxzoom ?? ZMAX;
  const z = Math.min(ZMAX, Math.max(ZMIN, zoomNow()));
  const ticks = TICKS.map((t) => `<line x1="${sx(t)}" x2="${sx(t)}" y1="${STRIP.y + 6}" y2="${STRIP.y + 10}" stroke="#789"/><text x="${sx(t)}" y="${STRIP.y + 22}" font-size="9" text-anchor="middle">${t}</text>`).join('');
  const handle = (name, v, label) => `<g data-handle="${name}"><circle cx="${sx(v)}" cy="${STRIP.y}" r="7" fill="#00c8ff"/><text x="${sx(v)}" y="${STRIP.y - 11}" font-size="9" text-anchor="middle">${label}</text></g>`;
  if (T.el.zoomTuneVisibility) {
    T.el.zoomTuneVisibility.innerHTML = `<svg viewBox="0 0 ${STRIP.w} ${STRIP.h}" width="${STRIP.w}" height="${STRIP.h}">`
      + `<line x1="${STRIP.x0}" x2="${STRIP.x1}" y1="${STRIP.y}" y2="${STRIP.y}" stroke="#456" stroke-width="4"/>`
      + `<line x1="${sx(lo)}" x2="${sx(hi)}" y1="${STRIP.y}" y2="${STRIP.y}" stroke="#00c8ff" stroke-width="4"/>${ticks}`
      + `<line x1="${sx(z)}" x2="${sx(z)}" y1="${STRIP.y - 8}" y2="${STRIP.y + 8}" stroke="#f80"/>`
      + handle('min', lo, e.minzoom === null ? 'MIN OFF' : fmt(e.minzoom, 1)) + handle('max', hi, e.maxzoom === null ? 'MAX OFF' : fmt(e.maxzoom, 1)) + '</svg>';
  }
  if (T.el.zoomTuneVisibilityMeta) {
    const minText = e.minzoom === null ? 'depuis tout zoom' : `z ${fmt(e.minzoom, 1)}`;
    const maxText = e.maxzoom === null ? 'jusqu au max' : `z ${fmt(e.maxzoom, 1)}`;
    T.el.zoomTuneVisibilityMeta.textContent = `${minText}  →  ${maxText}  ·  glisse les 2 points`;
  }
}

function renderWind() {
  if (!T.el.zoomTuneWindBarbsSection) return;
  T.el.zoomTuneWindBarbsSection.hidden = T.active !== 'wind_barb';
  const input = T.el.zoomTuneWindBarbs?.querySelector('[data-wind-barb-appearance="strokeWidth"]');
  if (input) input.value = String(T.wind.strokeWidth);
}

function renderStops() {
  if (!T.el.zoomTuneStops) return;
  const meta = overlayTuningMeta(T.active);
  const stops = T.model[T.active].stops;
  T.el.zoomTuneStops.innerHTML = stops.map((s, i) => `<div class="zoom-tune-stop"><b>P${i + 1}</b>`
    + `<label>zoom <input type="number" data-stop="${i}" data-field="zoom" min="2.5" max="20" step="0.1" value="${fmt(s.zoom, 2)}"></label>`
    + `<label>${esc(meta.valueName)} <input type="number" data-stop="${i}" data-field="value" min="0.01" max="64" step="${meta.step}" value="${fmt(s.value, meta.decimals)}"></label>`
    + `<button type="button" data-remove-stop="${i}"${stops.length <= 2 ? ' disabled' : ''}>x</button></div>`).join('');
}

function renderChart() {
  if (!T.el.zoomTuneChart) return;
  const meta = overlayTuningMeta(T.active);
  const e = T.model[T.active];
  const top = meta.chartMax;
  const cx = (z) => CHART.x0 + ((z - ZMIN) / (ZMAX - ZMIN)) * (CHART.x1 - CHART.x0);
  const cy = (v) => CHART.y1 - (Math.min(top, Math.max(0, v)) / top) * (CHART.y1 - CHART.y0);
  const z = Math.min(ZMAX, Math.max(ZMIN, zoomNow()));
  const vz = evaluateZoomCurve(e, z);
  const grid = TICKS.map((t) => `<line x1="${cx(t)}" x2="${cx(t)}" y1="${CHART.y0}" y2="${CHART.y1}" stroke="#234"/><text x="${cx(t)}" y="${CHART.y1 + 14}" font-size="9" text-anchor="middle">${t}</text>`).join('')
    + [0, 0.25, 0.5, 0.75, 1].map((f) => `<line x1="${CHART.x0}" x2="${CHART.x1}" y1="${cy(f * top)}" y2="${cy(f * top)}" stroke="#234"/><text x="${CHART.x0 - 4}" y="${cy(f * top) + 3}" font-size="9" text-anchor="end">${fmt(f * top, meta.decimals)}</text>`).join('');
  const sorted = [...e.stops].sort((a, b) => a.zoom - b.zoom);
  const poly = sorted.map((s) => `${cx(s.zoom)},${cy(s.value)}`).join(' ');
  const pts = e.stops.map((s, i) => `<g data-point="${i}"><circle cx="${cx(s.zoom)}" cy="${cy(s.value)}" r="12" fill="transparent"/><circle cx="${cx(s.zoom)}" cy="${cy(s.value)}" r="6.5" fill="#00c8ff"/>`
    + `<text x="${cx(s.zoom)}" y="${cy(s.value) - 9}" font-size="9" text-anchor="middle">P${i + 1}</text><title>${esc(`P${i + 1} · z ${fmt(s.zoom, 2)} · ${meta.valueName} ${fmt(s.value, meta.decimals)}`)}</title></g>`).join('');
  T.el.zoomTuneChart.innerHTML = `<svg viewBox="0 0 ${CHART.w} ${CHART.h}" width="${CHART.w}" height="${CHART.h}">`
    + `<rect x="${cx(e.minzoom ?? ZMIN)}" y="${CHART.y0}" width="${cx(e.maxzoom ?? ZMAX) - cx(e.minzoom ?? ZMIN)}" height="${CHART.y1 - CHART.y0}" fill="rgba(0,200,255,0.08)"/>${grid}`
    + `<line x1="${cx(z)}" x2="${cx(z)}" y1="${CHART.y0}" y2="${CHART.y1}" stroke="#f80"/><line x1="${CHART.x0}" x2="${CHART.x1}" y1="${cy(vz)}" y2="${cy(vz)}" stroke="#f80" stroke-dasharray="3 3"/>`
    + `<polyline points="${poly}" fill="none" stroke="#00c8ff" stroke-width="2"/>${pts}`
    + `<text x="${CHART.x1}" y="14" font-size="9" text-anchor="end">echelle fixe 0-${top}</text><text x="${CHART.x1}" y="26" font-size="9" text-anchor="end">z ${fmt(z, 1)} · ${fmt(vz, meta.decimals)}</text></svg>`;
}
