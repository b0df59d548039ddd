// Panneau du météogramme : mode de choix d'un point, chargement, graphique SVG et curseur lié
// à l'échéance de la carte.
import { state } from '../state.js';
import { t, getDateLocale } from '../i18n.js';
import { escapeHtml } from '../utils/html.js';
import { isNightAt } from '../utils/solar.js';
import { loadNeighbour, NEIGHBOURS } from '../map/neighbours.js';
import { windBarbGeometry } from '../weather/WindBarb.js';
import { failureReasonOrOwn } from '../utils/outsideFailure.js';
import { pushEscape } from './EscapeStack.js';
import { cloudRasterPixel } from '../weather/CloudRaster.js';
import { formatWeatherRunLabel, weatherRunTimestamp } from '../weather/WeatherRunStatus.js';
import {
  loadPointMeteogram, cloudCoverAtAltitudeFt, meteogramDayGroups, meteogramCeiling, METEOGRAM_TOP_FT,
} from '../weather/PointMeteogram.js';

const VIEW_W = 1360;
const VIEW_H = 358;
const GUTTER = 132;
const RIGHT = 1346;
const ROWS = { day: [0, 22], hours: [22, 18], symbols: [40, 28], temp: [68, 44], wind: [112, 46], cloud: [158, 148], ceiling: [306, 22], pressure: [328, 30] };
const GRID_FT = [1000, 5000, 10000, 15000, 20000, 30000];

let panel = null;
let marker = null;
let requestSeq = 0;
let current = null; // { point, steps, scale, cursorIndex }
let picking = false;
// Places du panneau et du mode de choix dans la pile d'Échap (fonctions qui les en retirent).
let releasePanelEscape = null;
let releasePickEscape = null;

const f1 = (v) => (Math.round(v * 10) / 10).toString();
const f2 = (v) => (Math.round(v * 100) / 100).toString();
const altitudeRatio = (ft) => Math.pow(Math.max(0, ft) / METEOGRAM_TOP_FT, 0.72);

// Échelle du temps : écart médian, bornes de l'axe et cellule de chaque échéance.
function meteogramTimeScale(steps) {
  const times = steps.map((s) => s.timestamp);
  const gaps = times.slice(1).map((v, i) => v - times[i]).sort((a, b) => a - b);
  const median = gaps.length ? gaps[Math.floor(gaps.length / 2)] : 3 * 3600 * 1000;
  const t0 = times[0] - median / 2;
  const t1 = times[times.length - 1] + median / 2;
  const x = (ms) => GUTTER + ((ms - t0) / Math.max(1, t1 - t0)) * (RIGHT - GUTTER);
  const cells = times.map((tm, i) => {
    const left = i > 0 ? (times[i - 1] + tm) / 2 : tm - median / 2;
    const right = i < times.length - 1 ? (tm + times[i + 1]) / 2 : tm + median / 2;
    return { left: x(left), right: x(right), center: x(tm) };
  });
  return { t0, t1, x, cells, median };
}

// Barbule du météogramme : la géométrie de WindBarb, hampe vers le lit du vent.
export function meteogramBarbSvg(cx, cy, speed, dir) {
  const g = windBarbGeometry(speed, dir, { cx, cy });
  if (g.calm) return `<circle cx="${cx}" cy="${cy}" r="3.6" fill="none" stroke="#46525f" stroke-width="1.5"/>`;
  const p = ([x, y]) => `${f2(x)} ${f2(y)}`;
  const d = [g.staff, ...g.feathers].map(([a, b]) => `M${p(a)} L${p(b)}`).join(' ');
  const flags = g.flags.map(([a, b, c]) => `<path d="M${p(a)} L${p(b)} L${p(c)} Z" fill="#46525f"/>`).join('');
  return `<g><path d="${d}" fill="none" stroke="#46525f" stroke-width="1.5"/>${flags}</g>`;
}

function smoothPath(points) {
  if (!points.length) return '';
  let d = `M${points[0][0]} ${points[0][1]}`;
  for (let i = 1; i < points.length; i++) {
    const [x0, y0] = points[i - 1];
    const [x1, y1] = points[i];
    const mx = (x0 + x1) / 2;
    d += ` C${mx} ${y0} ${mx} ${y1} ${x1} ${y1}`;
  }
  return d;
}

export function ceilingCellText(ceiling) {
  if (!ceiling) return { text: '--', cls: '', title: '' };
  const v = Math.round(ceiling.valueFt / 100) * 100;
  const text = v >= 10000 ? `${f1(v / 1000)}k` : String(v);
  const cls = ceiling.valueFt < 1500 ? 'mg-base-low' : ceiling.valueFt < 3000 ? 'mg-base-mid' : '';
  let title;
  if (ceiling.reference === 'agl') {
    title = `${Math.round(ceiling.valueFt)} ft AGL`;
    if (Number.isFinite(ceiling.altitudeFt)) title += ` · ${Math.round(ceiling.altitudeFt)} ft AMSL`;
  } else title = `${Math.round(ceiling.valueFt)} ft AMSL`;
  return { text, cls, title };
}

function cloudImage(steps, scale) {
  if (typeof document === 'undefined') return '';
  const c = document.createElement('canvas');
  c.width = 640;
  c.height = 220;
  const ctx = c.getContext?.('2d');
  if (!ctx) return '';
  const img = ctx.createImageData(640, 220);
  const rowAlt = Array.from({ length: 220 }, (_, r) => METEOGRAM_TOP_FT * Math.pow(1 - r / 219, 1 / 0.72));
  const covers = steps.map((s) => rowAlt.map((a) => cloudCoverAtAltitudeFt(s.levels, a)));
  for (let col = 0; col < 640; col++) {
    const ms = scale.t0 + ((col + 0.5) / 640) * (scale.t1 - scale.t0);
    let j = steps.findIndex((s) => s.timestamp >= ms);
    if (j < 0) j = steps.length - 1;
    const i = Math.max(0, j - 1);
    const a = steps[i].timestamp;
    const b = steps[j].timestamp;
    const f = b > a ? Math.min(1, Math.max(0, (ms - a) / (b - a))) : 0;
    for (let r = 0; r < 220; r++) {
      const va = covers[i][r];
      const vb = covers[j][r];
      const v = va === null ? vb : vb === null ? va : va + (vb - va) * f;
      if (v === null) continue;
      const px = cloudRasterPixel(Math.min(100, Math.max(0, v)));
      if (!px) continue;
      img.data.set([px.r, px.g, px.b, px.a], (r * 640 + col) * 4);
    }
  }
  ctx.putImageData(img, 0, 0);
  return c.toDataURL?.() ?? '';
}

export function buildMeteogramSvg(steps, { terrainFt = null, point = null, locale = getDateLocale() } = {}) {
  if (!Array.isArray(steps) || !steps.length) return '';
  const scale = meteogramTimeScale(steps);
  const out = [];
  const [cy, ch] = ROWS.cloud;
  const cloudY = (ft) => cy + ch - altitudeRatio(ft) * ch;
  out.push(`<rect class="mg-cloud-bg" x="${GUTTER}" y="${cy}" width="${RIGHT - GUTTER}" height="${ch}" fill="#f3f6f9"/>`);
  if (point) {
    steps.forEach((s, i) => {
      if (!isNightAt(s.timestamp, point.lat, point.lng)) return;
      const c = scale.cells[i];
      out.push(`<rect class="mg-night" x="${c.left}" y="${ROWS.hours[0]}" width="${c.right - c.left}" height="${VIEW_H - ROWS.hours[0]}" fill="rgba(104, 118, 178, 0.13)"/>`);
    });
  }
  for (const g of meteogramDayGroups(steps, locale)) {
    const l = scale.cells[g.from].left;
    const r = scale.cells[g.to].right;
    out.push(`<line x1="${l}" y1="0" x2="${l}" y2="${VIEW_H}" stroke="#c9d1da"/><text class="mg-day" x="${(l + r) / 2}" y="15" text-anchor="middle">${escapeHtml(g.label)}</text>`);
  }
  const tempLabel = t('meteogram.row.temperature').split(' / ');
  const rowLabel = (y, lines, unit) => `<text class="mg-row-label" x="6" y="${y}">${lines.map((ln, k) => `<tspan x="6" dy="${k ? 11 : 0}">${escapeHtml(ln)}</tspan>`).join('')}<tspan x="6" dy="11">${escapeHtml(unit)}</tspan></text>`;
  out.push(rowLabel(ROWS.hours[0] + 13, [t('meteogram.row.hours')], ''));
  out.push(rowLabel(ROWS.temp[0] + 14, tempLabel, '°C'));
  out.push(rowLabel(ROWS.wind[0] + 16, [t('meteogram.row.wind')], 'kt'));
  out.push(rowLabel(cy + 16, [t('meteogram.row.clouds')], 'mm/h'));
  // Plafond sur une ligne (la rangée n'en tient qu'une), avec sa référence : au-dessus du sol.
  out.push(`<text class="mg-row-label" x="6" y="${ROWS.ceiling[0] + 15}">${escapeHtml(`${t('meteogram.row.cloudBase')} ${t('meteogram.unit.agl')}`)}</text>`);
  out.push(`<text class="mg-row-label" x="6" y="${ROWS.pressure[0] + 18}">${escapeHtml(`${t('meteogram.row.pressure')} hPa`)}</text>`);
  steps.forEach((s, i) => {
    const c = scale.cells[i];
    out.push(`<text class="mg-hour" x="${c.center}" y="${ROWS.hours[0] + 13}" text-anchor="middle">${String(new Date(s.timestamp).getHours()).padStart(2, '0')}</text>`);
    if (s.cloudCoverPct !== null) {
      const night = point ? isNightAt(s.timestamp, point.lat, point.lng) : false;
      const sy = ROWS.symbols[0] + 14;
      const cloud = `<ellipse class="mg-sym-cloud" cx="${c.center}" cy="${sy}" rx="9" ry="5.5" fill="#9aa7b8"/>`;
      const sun = night ? `<circle class="mg-sym-moon" cx="${c.center - 4}" cy="${sy - 4}" r="5" fill="#6f7ea8"/>` : `<circle class="mg-sym-sun" cx="${c.center - 4}" cy="${sy - 4}" r="5" fill="#f0a91b"/>`;
      out.push(s.cloudCoverPct >= 55 ? cloud : s.cloudCoverPct >= 20 ? sun + cloud : sun);
      const drops = s.precipitationMmH >= 0.5 ? 3 : s.precipitationMmH >= 0.08 ? 2 : 0;
      for (let k = 0; k < drops; k++) out.push(`<line class="mg-sym-rain" x1="${c.center - 4 + k * 4}" y1="${sy + 7}" x2="${c.center - 5 + k * 4}" y2="${sy + 11}" stroke="#1f7ad6" stroke-width="1.4"/>`);
    }
  });
  const temps = steps.flatMap((s) => [s.temperatureC, s.dewPointC]).filter((v) => v !== null);
  if (temps.length) {
    const lo = Math.min(...temps) - 1;
    const hi = Math.max(Math.max(...temps) + 1, lo + 1);
    const [ty, th] = ROWS.temp;
    const y = (v) => ty + th - ((v - lo) / (hi - lo)) * th;
    const tp = steps.map((s, i) => (s.temperatureC === null ? null : [scale.cells[i].center, y(s.temperatureC)])).filter(Boolean);
    const dp = steps.map((s, i) => (s.dewPointC === null ? null : [scale.cells[i].center, y(s.dewPointC)])).filter(Boolean);
    if (tp.length) out.push(`<path class="mg-temp-area" d="${smoothPath(tp)} L${tp[tp.length - 1][0]} ${ty + th} L${tp[0][0]} ${ty + th} Z" fill="rgba(226, 102, 31, 0.14)"/><path class="mg-temp" d="${smoothPath(tp)}" fill="none" stroke="#e2661f" stroke-width="2"/>`);
    if (dp.length) out.push(`<path class="mg-dew" d="${smoothPath(dp)}" fill="none" stroke="rgba(47, 124, 192, 0.7)" stroke-dasharray="4 3"/>`);
    steps.forEach((s, i) => {
      const c = scale.cells[i].center;
      if (s.temperatureC !== null) out.push(`<text class="mg-temp-label" x="${c}" y="${y(s.temperatureC) - 3}" text-anchor="middle">${Math.round(s.temperatureC)}°</text>`);
      if (s.dewPointC !== null) out.push(`<text class="mg-dew-label" x="${c}" y="${y(s.dewPointC) + 10}" text-anchor="middle">${Math.round(s.dewPointC)}°</text>`);
    });
  }
  steps.forEach((s, i) => {
    const c = scale.cells[i];
    if (s.windSpeedKt === null) return;
    if (s.windSpeedKt >= 8) out.push(`<rect class="mg-wind-tint" x="${c.left}" y="${ROWS.wind[0]}" width="${c.right - c.left}" height="${ROWS.wind[1]}" fill="#0b7ea6" opacity="${Math.min(0.42, (s.windSpeedKt - 8) / 60)}"/>`);
    out.push(`<g class="mg-barb">${meteogramBarbSvg(c.center, ROWS.wind[0] + 18, s.windSpeedKt, s.windDirectionDeg)}</g>`);
    out.push(`<text class="mg-wind-label" x="${c.center}" y="${ROWS.wind[0] + 42}" text-anchor="middle">${Math.round(s.windSpeedKt)}</text>`);
  });
  const href = cloudImage(steps, scale);
  if (href) out.push(`<image class="mg-cloud-field" href="${href}" x="${GUTTER}" y="${cy}" width="${RIGHT - GUTTER}" height="${ch}" preserveAspectRatio="none"/>`);
  if (Number.isFinite(terrainFt)) out.push(`<rect class="mg-ground" x="${GUTTER}" y="${cloudY(terrainFt)}" width="${RIGHT - GUTTER}" height="${cy + ch - cloudY(terrainFt)}" fill="rgba(116, 169, 54, 0.32)"/>`);
  for (const ft of GRID_FT) {
    const gy = cloudY(ft);
    if (gy - cy < 6) continue;
    const lbl = ft < 10000 ? ft.toLocaleString('fr-FR') : `FL${String(Math.round(ft / 100)).padStart(3, '0')}`;
    out.push(`<line class="mg-alt-grid" x1="${GUTTER}" y1="${gy}" x2="${RIGHT}" y2="${gy}" stroke="#d5dbe2"/><text class="mg-alt-label" x="${GUTTER - 4}" y="${gy + 3}" text-anchor="end">${escapeHtml(lbl)}</text>`);
  }
  // Pression au niveau de la mer : rangée à elle, hors du panneau des altitudes (une valeur en
  // hPa posée sur l'échelle des altitudes se lirait comme un niveau).
  const pressures = steps.map((s, i) => (s.pressureHpa === null ? null : [i, s.pressureHpa])).filter(Boolean);
  if (pressures.length >= 2) {
    const vals = pressures.map((p) => p[1]);
    const lo = Math.min(...vals) - 1;
    const hi = Math.max(Math.max(...vals) + 1, lo + 2);
    const [py, ph] = ROWS.pressure;
    const top = py + 12;
    const h = ph - 16;
    const pts = pressures.map(([i, v]) => [scale.cells[i].center, top + h - ((v - lo) / (hi - lo)) * h]);
    out.push(`<line x1="${GUTTER}" y1="${py}" x2="${RIGHT}" y2="${py}" stroke="#d5dbe2"/>`);
    out.push(`<path class="mg-pressure" d="${smoothPath(pts)}" fill="none" stroke="rgba(70, 82, 95, 0.45)"/>`);
    for (const k of [...new Set([Math.floor(pts.length / 6), Math.floor(pts.length / 2), Math.floor((5 * pts.length) / 6)])]) {
      const p = pts[Math.min(k, pts.length - 1)];
      out.push(`<text class="mg-pressure-label" x="${p[0]}" y="${Math.max(py + 9, p[1] - 3)}" text-anchor="middle">${Math.round(pressures[Math.min(k, pts.length - 1)][1])} hPa</text>`);
    }
  }
  let maxRate = -1;
  let maxI = -1;
  steps.forEach((s, i) => {
    if (!(s.precipitationMmH > 0.02)) return;
    const c = scale.cells[i];
    const w = Math.max(4, 0.34 * (c.right - c.left));
    const h = Math.min(40, Math.max(2, (Math.log(1 + s.precipitationMmH) / Math.log(51)) * 40));
    out.push(`<rect class="mg-rain-bar" x="${c.center - w / 2}" y="${cy + ch - h}" width="${w}" height="${h}" fill="#1f7ad6"/>`);
    if (s.precipitationMmH > maxRate) [maxRate, maxI] = [s.precipitationMmH, i];
  });
  if (maxRate >= 0.2) out.push(`<text class="mg-rain-label" x="${scale.cells[maxI].center}" y="${cy + ch - 44}" text-anchor="middle">${maxRate.toFixed(1)} mm/h</text>`);
  steps.forEach((s, i) => {
    const cell = ceilingCellText(meteogramCeiling(s, terrainFt));
    out.push(`<text class="mg-base${cell.cls ? ` ${cell.cls}` : ''}" x="${scale.cells[i].center}" y="${ROWS.ceiling[0] + 15}" text-anchor="middle">${cell.title ? `<title>${escapeHtml(cell.title)}</title>` : ''}${escapeHtml(cell.text)}</text>`);
  });
  out.push(`<line x1="${GUTTER}" y1="${cy}" x2="${RIGHT}" y2="${cy}" stroke="#9aa7b8"/><line x1="${GUTTER}" y1="${cy + ch}" x2="${RIGHT}" y2="${cy + ch}" stroke="#9aa7b8"/>`);
  out.push(`<g class="mg-cursor"></g><rect class="mg-hit" x="${GUTTER}" y="0" width="${RIGHT - GUTTER}" height="${VIEW_H}" fill="transparent"/>`);
  return `<svg class="meteogram-svg" viewBox="0 0 ${VIEW_W} ${VIEW_H}" xmlns="http://www.w3.org/2000/svg">${out.join('')}</svg>`;
}

// --- Panneau ---

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function ensurePanel() {
  if (panel) return panel;
  const root = el('section', 'meteogram-panel');
  root.id = 'meteogramPanel';
  root.hidden = true;
  const head = el('div', 'meteogram-head');
  const tag = el('span', 'meteogram-tag');
  const coords = el('span', 'meteogram-coords');
  const run = el('span', 'meteogram-run');
  const status = el('span', 'meteogram-status');
  const close = el('button', 'meteogram-close', '×');
  close.type = 'button';
  head.append(tag, coords, run, status, close);
  const body = el('div', 'meteogram-body');
  const foot = el('div', 'meteogram-foot');
  root.append(head, body, foot);
  document.body.appendChild(root);
  close.addEventListener('click', () => closeMeteogram());
  head.addEventListener('pointerdown', (e) => {
    if (e.target === close) return;
    const rect = root.getBoundingClientRect();
    const dx = e.clientX - rect.left;
    const dy = e.clientY - rect.top;
    const move = (ev) => {
      root.style.left = `${Math.min(Math.max(0, ev.clientX - dx), window.innerWidth - rect.width)}px`;
      root.style.top = `${Math.min(Math.max(0, ev.clientY - dy), window.innerHeight - 40)}px`;
      root.style.bottom = 'auto';
      root.style.transform = 'none';
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  });
  panel = { root, tag, coords, run, status, close, body, foot };
  return panel;
}

function setStatus(text, tone = '') {
  panel.status.textContent = text;
  panel.status.dataset.tone = tone;
}

const fmtCoord = (v, pos, neg) => `${Math.abs(v).toFixed(3)}°${v >= 0 ? pos : neg}`;

function nearestStepIndex(steps, ms) {
  let best = 0;
  for (let i = 1; i < steps.length; i++) if (Math.abs(steps[i].timestamp - ms) < Math.abs(steps[best].timestamp - ms)) best = i;
  return best;
}

function drawCursor(index) {
  if (!current) return;
  current.cursorIndex = index;
  const g = panel.body.querySelector('.mg-cursor');
  if (!g) return;
  const c = current.scale.cells[index];
  const time = new Date(current.steps[index].timestamp);
  const label = `${String(time.getHours()).padStart(2, '0')}:${String(time.getMinutes()).padStart(2, '0')}`;
  const hx = Math.min(RIGHT - 28, Math.max(GUTTER + 28, c.center));
  g.innerHTML = `<rect x="${c.left}" y="0" width="${c.right - c.left}" height="${VIEW_H}" fill="rgba(11, 126, 166, 0.10)"/>`
    + `<line x1="${c.center}" y1="0" x2="${c.center}" y2="${VIEW_H}" stroke="#0b7ea6" stroke-width="1.5"/>`
    // Étiquette de l'heure sur la rangée des heures (elle y redit l'heure de sa colonne) : elle ne
    // cache ni un plafond ni la pression.
    + `<rect class="mg-cursor-tag" x="${hx - 24}" y="${ROWS.hours[0] + 1}" width="48" height="16" rx="4" fill="#0b7ea6"/><text x="${hx}" y="${ROWS.hours[0] + 13}" text-anchor="middle" fill="#fff">${label}</text>`;
  g.dataset.index = String(index);
}

function bindCursor() {
  const svg = panel.body.querySelector('svg');
  const hit = svg?.querySelector('.mg-hit');
  if (!hit) return;
  const pick = async (e) => {
    const rect = svg.getBoundingClientRect();
    const x = ((e.clientX - rect.left) / rect.width) * VIEW_W;
    let best = 0;
    current.scale.cells.forEach((c, i) => {
      if (Math.abs(c.center - x) < Math.abs(current.scale.cells[best].center - x)) best = i;
    });
    if (best === current.cursorIndex) return;
    drawCursor(best);
    const weather = await loadNeighbour(NEIGHBOURS.weather);
    weather?.selectWeatherForecastAtTimestamp?.(current.steps[best].timestamp);
  };
  hit.addEventListener('pointerdown', (e) => {
    pick(e);
    const move = (ev) => pick(ev);
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  });
}

function renderMeteogram(data, terrainFt) {
  const runMs = weatherRunTimestamp({ runAt: data.runAt });
  const run = formatWeatherRunLabel(runMs, getDateLocale());
  panel.run.textContent = runMs === null ? '' : `${t('weather.timeline.runLabel')} ${run.cycle} · ${run.date}`;
  panel.body.innerHTML = buildMeteogramSvg(data.steps, { terrainFt, point: data.point });
  current = { point: data.point, steps: data.steps, scale: meteogramTimeScale(data.steps), cursorIndex: -1 };
  bindCursor();
  setStatus('');
  const foot = [t('meteogram.cursorHint'), t('meteogram.source')];
  if (Number.isFinite(terrainFt)) foot.push(t('meteogram.terrain', { m: Math.round(terrainFt / 3.280839895), ft: Math.round(terrainFt) }));
  let text = foot.join(' · ');
  if (data.missingCount) text += ` · ${t('meteogram.missing', { count: data.missingCount })}`;
  panel.foot.textContent = text;
  const ms = state.weather?.forecastTimestamp;
  drawCursor(Number.isFinite(ms) ? nearestStepIndex(data.steps, ms) : 0);
}

async function placeMarker(point) {
  const overlays = await loadNeighbour('map/MapOverlays.js');
  marker?.remove?.();
  marker = null;
  if (!overlays?.createMarker || !state.map) return;
  marker = overlays.createMarker([point.lat, point.lng], {
    icon: { className: 'meteogram-reticle', html: '<span></span>', iconSize: [30, 30], iconAnchor: [15, 15] }, interactive: false,
  });
  marker.addTo?.(state.map);
}

export async function openMeteogramAt(position) {
  // Module chargé au premier usage : ses écouteurs s'installent au premier appel, quel que soit l'appelant.
  initMeteogram();
  const lat = Number(position?.lat);
  const lng = Number(position?.lng ?? position?.lon);
  if (!Number.isFinite(lat) || !Number.isFinite(lng)) return;
  const point = { lat, lng };
  ensurePanel();
  panel.root.hidden = false;
  // Ouvert de nouveau : il repasse au sommet de la pile, au-dessus de la feuille d'où il vient.
  releasePanelEscape?.();
  releasePanelEscape = pushEscape(() => closeMeteogram());
  // Ouvert sur la fiche terrain : dessiné au-dessus d'elle jusqu'à sa fermeture.
  panel.root.classList.toggle('meteogram-over-sheet', Boolean(document.getElementById('airportInfoPanel')));
  panel.tag.textContent = t('meteogram.tag');
  panel.close.title = t('meteogram.close');
  panel.close.setAttribute('aria-label', panel.close.title);
  panel.coords.textContent = `${fmtCoord(lat, 'N', 'S')}  ${fmtCoord(lng, 'E', 'W')}`;
  panel.run.textContent = '';
  panel.body.replaceChildren();
  panel.foot.textContent = '';
  panel.root.dataset.lat = String(lat);
  panel.root.dataset.lng = String(lng);
  setStatus(t('meteogram.loading'), 'loading');
  placeMarker(point);
  const request = ++requestSeq;
  const terrain = (async () => {
    try {
      const m = await loadNeighbour(NEIGHBOURS.terrain);
      const v = await m?.fetchTerrariumElevation?.(point);
      return Number.isFinite(v) ? v : null;
    } catch {
      return null;
    }
  })();
  try {
    const data = await loadPointMeteogram(point, {
      onProgress: (p) => {
        if (request === requestSeq) setStatus(t('meteogram.loadingProgress', { current: p.completed, total: p.total }), 'loading');
      },
    });
    const terrainFt = await terrain;
    if (request !== requestSeq) return;
    renderMeteogram(data, terrainFt);
  } catch (err) {
    if (request !== requestSeq) return;
    setStatus(t('meteogram.error', { error: failureReasonOrOwn('weather', err) }), 'bad');
    panel.body.replaceChildren();
  }
}

export function closeMeteogram() {
  requestSeq++;
  marker?.remove?.();
  marker = null;
  if (panel) panel.root.hidden = true;
  current = null;
  releasePanelEscape?.();
  releasePanelEscape = null;
  setPickMode(false);
}

function setPickMode(on) {
  picking = Boolean(on);
  releasePickEscape?.();
  releasePickEscape = picking ? pushEscape(() => setPickMode(false)) : null;
  state.weather.pointPickMode = picking;
  document.getElementById('map')?.classList.toggle('meteogram-picking', picking);
  const btn = document.getElementById('meteogramPickBtn');
  if (btn) {
    btn.classList.toggle('active', picking);
    btn.setAttribute('aria-pressed', String(picking));
  }
}

export function toggleMeteogramPickMode() {
  initMeteogram();
  setPickMode(!picking);
  return picking;
}

let started = false;

export function initMeteogram() {
  if (started) return;
  started = true;
  document.getElementById('meteogramPickBtn')?.addEventListener('click', () => toggleMeteogramPickMode());
  state.map?.on?.('click', (e) => {
    if (!picking) return;
    setPickMode(false);
    const ll = e?.latlng ?? e?.lngLat;
    if (ll) openMeteogramAt({ lat: ll.lat, lng: ll.lng ?? ll.lon });
  });
  document.addEventListener('skarvel:airport-panel-closed', () => panel?.root.classList.remove('meteogram-over-sheet'));
  document.addEventListener('skarvel:weather-forecast-changed', (e) => {
    if (!current || panel?.root.hidden) return;
    const ms = e.detail?.timestamp;
    if (Number.isFinite(ms)) drawCursor(nearestStepIndex(current.steps, ms));
  });
  document.addEventListener('skarvel:language-changed', () => {
    if (panel && !panel.root.hidden && current) openMeteogramAt(current.point);
  });
}
