// Bande météo du profil vertical : interpolation des colonnes de prévision (nuages, vent le long
// de la route), image des nuages, barres de précipitations, plafonds et barbules. Module pur ; les
// colonnes viennent du module météo de la route, chargé à la demande par le gestionnaire.
import { escapeHtml } from '../utils/html.js';
import { t, getDateLocale } from '../i18n.js';
import { windBarbGeometry } from '../weather/WindBarb.js';
import { clamp } from '../utils/math.js';

export const WEATHER_PROFILE_MAX_ALT_FT = 33000;
export const WEATHER_PROFILE_VIEW_ALT_FT = 12500;
export const WEATHER_RASTER_RENDER_DELAY_MS = 2000;
export const WEATHER_RASTER_MAX_WIDTH = 2400;
export const WEATHER_RASTER_MIN_WIDTH = 720;
export const WEATHER_RASTER_HEIGHT = 420;
export const WEATHER_RASTER_PX_PER_NM = 9;
export const WEATHER_RASTER_CACHE_LIMIT = 4;
export const PRECIP_MIN_RATE_MM_H = 0.1;
export const PRECIP_BAR_MAX_PX = 18;
export const PRECIP_BAR_REF_RATE_MM_H = 20;
export const PRECIP_BAR_MAX_WIDTH_PX = 8;
export const PRECIP_LABEL_MIN_SPACING_PX = 13;
export const CEILING_LABEL_MIN_SPACING_PX = 34;
export const CEILING_ROW_OFFSET_PX = 31;
export const WEATHER_LEGEND_OFFSET_PX = 12;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const numOrNull = (v) => (v === null || v === undefined || v === '' || !Number.isFinite(Number(v)) ? null : Number(v));

// Catmull-Rom au rapport (borné à [0, 1]).
export function catmullRomWeatherValue(p0, p1, p2, p3, ratio) {
  const t = clamp(Number(ratio) || 0, 0, 1);
  const t2 = t * t;
  const t3 = t2 * t;
  return 0.5 * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 + (-p0 + 3 * p1 - 3 * p2 + p3) * t3);
}

// Valeur d'une colonne à l'altitude h, d'après ses niveaux triés ; null au-dessus du plus haut.
function levelValueAt(levels, field, altitudeFt) {
  const list = (Array.isArray(levels) ? levels : [])
    .map((l) => ({ h: numOrNull(l?.altitudeFt), v: numOrNull(l?.[field]) }))
    .filter((l) => l.h !== null && l.v !== null)
    .sort((a, b) => a.h - b.h);
  if (list.length === 0) return null;
  const h = Number(altitudeFt);
  if (h <= list[0].h) return list[0].v;
  for (let i = 0; i + 1 < list.length; i++) {
    const a = list[i];
    const b = list[i + 1];
    if (h > b.h) continue;
    const span = b.h - a.h;
    const ratio = span > 0 ? (h - a.h) / span : 0;
    const below = list[i - 1];
    const above = list[i + 2];
    if (below && above) {
      const v = catmullRomWeatherValue(below.v, a.v, b.v, above.v, ratio);
      return clamp(v, Math.min(a.v, b.v), Math.max(a.v, b.v));
    }
    return a.v + (b.v - a.v) * ratio;
  }
  return null;
}

// Table de couverture nuageuse tous les 100 ft jusqu'à 33000 ft (interpolation linéaire des niveaux).
export function columnCloudCoverLookup(levels) {
  const list = (Array.isArray(levels) ? levels : [])
    .map((l) => ({ h: numOrNull(l?.altitudeFt), v: numOrNull(l?.cloudCoverPct) }))
    .filter((l) => l.h !== null && l.v !== null)
    .sort((a, b) => a.h - b.h);
  if (list.length === 0) return null;
  const table = [];
  for (let h = 0; h <= WEATHER_PROFILE_MAX_ALT_FT; h += 100) {
    let v = null;
    if (h <= list[0].h) v = list[0].v;
    else if (h <= list[list.length - 1].h) {
      const i = list.findIndex((l) => l.h >= h);
      const a = list[i - 1];
      const b = list[i];
      v = b.h > a.h ? a.v + ((h - a.h) / (b.h - a.h)) * (b.v - a.v) : b.v;
    }
    table.push(v);
  }
  return table;
}

export function cloudCoverFromLookup(table, altitudeFt) {
  if (!Array.isArray(table) || table.length === 0) return null;
  const pos = Number(altitudeFt) / 100;
  if (!(pos >= 0) || pos > table.length - 1) return null;
  const i = Math.floor(pos);
  const a = table[i];
  const b = table[Math.min(table.length - 1, i + 1)];
  if (!isNum(a)) return null;
  if (!isNum(b)) return a;
  return a + (b - a) * (pos - i);
}

// Couple de colonnes encadrant la distance d.
function weatherColumnPair(columns, distanceNm) {
  const list = Array.isArray(columns) ? columns : [];
  if (list.length === 0) return null;
  const d = Number(distanceNm);
  if (d <= list[0].distanceNm) return { i: 0, j: 0, ratio: 0 };
  if (d > list[list.length - 1].distanceNm + 1e-9) return { i: list.length - 1, j: list.length - 1, ratio: 0 };
  for (let j = 1; j < list.length; j++) {
    const a = list[j - 1];
    const b = list[j];
    if (d <= b.distanceNm + 1e-9) {
      const span = b.distanceNm - a.distanceNm;
      return { i: j - 1, j, ratio: span > 0 ? clamp((d - a.distanceNm) / span, 0, 1) : 0 };
    }
  }
  return { i: list.length - 1, j: list.length - 1, ratio: 0 };
}

function combine(columns, pair, valueOf) {
  const va = valueOf(columns[pair.i]);
  if (pair.i === pair.j) return va;
  const vb = valueOf(columns[pair.j]);
  if (va === null && vb === null) return null;
  if (va === null) return vb;
  if (vb === null) return va;
  const before = columns[pair.i - 1];
  const after = columns[pair.j + 1];
  const v0 = before ? valueOf(before) : null;
  const v3 = after ? valueOf(after) : null;
  if (isNum(v0) && isNum(v3)) {
    return clamp(catmullRomWeatherValue(v0, va, vb, v3, pair.ratio), Math.min(va, vb), Math.max(va, vb));
  }
  return va + (vb - va) * pair.ratio;
}

// Tables de couverture par colonne, sans toucher aux colonnes reçues.
const lookupCache = new WeakMap();

function columnCloudCover(column, altitudeFt) {
  const surface = numOrNull(column?.surfaceAltitudeFt) ?? 0;
  if (altitudeFt < surface) return null;
  let table = lookupCache.get(column);
  if (table === undefined) {
    table = columnCloudCoverLookup(column.displayLevels);
    lookupCache.set(column, table);
  }
  let v = cloudCoverFromLookup(table, altitudeFt);
  if (v === null) v = levelValueAt(column.levels, 'cloudCoverPct', altitudeFt);
  return v === null ? null : clamp(v, 0, 100);
}

export function interpolatedCloudCoverPct(columns, distanceNm, altitudeFt) {
  const pair = weatherColumnPair(columns, distanceNm);
  if (!pair) return null;
  const h = Number(altitudeFt);
  const ta = numOrNull(columns[pair.i]?.terrainFt);
  const tb = numOrNull(columns[pair.j]?.terrainFt);
  let terrain = 0;
  if (ta !== null && tb !== null) terrain = ta + (tb - ta) * pair.ratio;
  else terrain = ta ?? tb ?? 0;
  if (h < terrain) return null;
  const v = combine(columns, pair, (c) => columnCloudCover(c, h));
  return v === null ? null : clamp(v, 0, 100);
}

export function interpolatedWindComponentKt(columns, distanceNm, altitudeFt) {
  const pair = weatherColumnPair(columns, distanceNm);
  if (!pair) return null;
  return combine(columns, pair, (c) => levelValueAt(c?.levels, 'componentKt', altitudeFt));
}

// Vecteur du vent (composantes est et nord, kt, vers où il souffle) le long de la route ; null
// quand une composante manque.
export function interpolatedWindVectorKt(columns, distanceNm, altitudeFt) {
  const pair = weatherColumnPair(columns, distanceNm);
  if (!pair) return null;
  const uKt = combine(columns, pair, (c) => levelValueAt(c?.levels, 'uKt', altitudeFt));
  const vKt = combine(columns, pair, (c) => levelValueAt(c?.levels, 'vKt', altitudeFt));
  return isNum(uKt) && isNum(vKt) ? { uKt, vKt } : null;
}

// Barbule du vent le long de la route (géométrie de WindBarb) : vent arrière venant de la
// gauche (début de la route), vent de face de la droite ; barbes toujours vers le haut.
export function projectedWindBarbSvg(componentKt) {
  if (componentKt === null || componentKt === undefined || componentKt === '' || !Number.isFinite(Number(componentKt))) return '';
  const c = Number(componentKt);
  const g = windBarbGeometry(Math.abs(c), c < 0 ? 90 : 270, {
    head: 8, tail: 8, feather: 6.4, spacing: 3.3, halfRatio: 0.53, flagBase: 4.6, flagStep: 4.6, flagGap: 3.3, side: c < 0 ? -1 : 1,
  });
  if (g.calm) {
    return '<g class="vp-weather-barb-shape projected-calm"><circle r="4.2"></circle><circle r="2.5"></circle></g>';
  }
  const n = (v) => (Math.round(v * 10) / 10).toFixed(1);
  const p = ([x]) => n(x);
  const q = ([, y]) => n(y);
  const seg = ([a, b]) => `<line x1="${p(a)}" y1="${q(a)}" x2="${p(b)}" y2="${q(b)}"></line>`;
  const flag = ([a, b, d]) => `<path class="vp-weather-barb-flag" d="M${p(a)} ${q(a)}L${p(b)} ${q(b)}L${p(d)} ${q(d)}Z"></path>`;
  const wind = c < 0 ? 'headwind' : 'tailwind';
  return `<g class="vp-weather-barb-shape" data-wind="${wind}">${[seg(g.staff), ...g.flags.map(flag), ...g.feathers.map(seg)].join('')}</g>`;
}

export function formatCeilingLabel(altitudeFt) {
  const v = numOrNull(altitudeFt);
  if (v === null) return '--';
  if (v >= 10000) return `${Math.round(v / 1000)}k`;
  return String(Math.max(0, Math.round(v / 100) * 100));
}

// Largeur estimée (px d'écran) du titre de la rangée des plafonds : police des axes (10 px × s),
// chasse fixe d'environ 0,62 em.
export function ceilingTitleWidthPx(text, s = 1) {
  return String(text ?? '').length * 10 * s * 0.62;
}

export function ceilingCellContent(ceilingFt, terrainFt) {
  const ceiling = numOrNull(ceilingFt);
  if (ceiling === null) return { label: '--', className: 'vp-ceiling-value vp-ceiling-none', title: '' };
  const terrain = numOrNull(terrainFt);
  const classes = ['vp-ceiling-value'];
  let title = `Plafond ${Math.round(ceiling)} ft AMSL`;
  if (terrain !== null) {
    const agl = ceiling - terrain;
    if (agl < 1500) classes.push('vp-ceiling-low');
    else if (agl < 3000) classes.push('vp-ceiling-mid');
    title = `Plafond ${Math.round(agl)} ft AGL · ${Math.round(ceiling)} ft AMSL`;
  }
  return { label: formatCeilingLabel(ceiling), className: classes.join(' '), title };
}

// Contexte de prévision : heure, instant visé, libellé.
export function forecastContext(weather, now = Date.now()) {
  const hour = Math.max(0, Number(weather?.forecastHour) || 0);
  const ts = Number(weather?.forecastTimestamp);
  const targetTimestamp = ts > 0 ? ts : now + hour * 3600000;
  const label = typeof weather?.forecastLabel === 'string' && weather.forecastLabel !== '' ? weather.forecastLabel : `T+${hour}`;
  return { hour, targetTimestamp, label };
}

export function weatherProfileKey(routePoints, profile) {
  const list = Array.isArray(profile) ? profile : [];
  if (list.length === 0) return '';
  const coords = (Array.isArray(routePoints) ? routePoints : []).map((p) => `${Number(p.lat).toFixed(5)},${Number(p.lng).toFixed(5)}`);
  const alt = (s) => Math.round(Number(s?.altitudeFt) || 0);
  return [...coords, list.length, alt(list[0]), alt(list[list.length - 1])].join('|');
}

export function weatherRequestKey(routePoints, profile, targetTimestamp) {
  const key = weatherProfileKey(routePoints, profile);
  return key ? `${key}|forecast:${targetTimestamp}` : '';
}

export function weatherLayersAvailable(weather) {
  return weather?.enabled === true || (Array.isArray(weather?.activeLayers) && weather.activeLayers.length > 0);
}

// Longueur de route couverte par les colonnes.
export function weatherColumnsTotalNm(columns) {
  const list = Array.isArray(columns) ? columns : [];
  if (list.length === 0) return 0;
  const totals = list.map((c) => numOrNull(c?.totalNm) ?? numOrNull(c?.distanceNm) ?? 0);
  const best = Math.max(...totals);
  return best > 0 ? best : Number(list[list.length - 1].distanceNm) || 0;
}

export function weatherRasterWidth(totalNm) {
  return clamp(Math.round(Math.max(1, Number(totalNm) || 0) * WEATHER_RASTER_PX_PER_NM), WEATHER_RASTER_MIN_WIDTH, WEATHER_RASTER_MAX_WIDTH);
}

export function weatherRasterContentKey(weatherKey, runId, totalNm, columns) {
  const distances = (Array.isArray(columns) ? columns : []).map((c) => Number(c.distanceNm).toFixed(3)).join(',');
  return [weatherKey, runId ?? '', Number(totalNm).toFixed(3), distances].join('|');
}

// Pixels RGBA de l'image des nuages ; pixelRule(cover) → [r, g, b, a] ou rien.
export function weatherRasterPixels(columns, pixelRule) {
  const totalNm = weatherColumnsTotalNm(columns);
  const width = weatherRasterWidth(totalNm);
  const height = WEATHER_RASTER_HEIGHT;
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    const h = WEATHER_PROFILE_MAX_ALT_FT * (1 - y / (height - 1));
    for (let x = 0; x < width; x++) {
      const cover = interpolatedCloudCoverPct(columns, (x / (width - 1)) * totalNm, h);
      if (cover === null) continue;
      const px = pixelRule(cover);
      if (!px) continue;
      const o = (y * width + x) * 4;
      const [r, g, b, a] = Array.isArray(px) ? px : [px.r, px.g, px.b, px.a];
      data[o] = r;
      data[o + 1] = g;
      data[o + 2] = b;
      data[o + 3] = a;
    }
  }
  return { width, height, totalNm, data };
}

const pct = (v) => Math.round(v);

function cloudLegendText(summary) {
  const count = Number(summary?.count) || 0;
  const max = numOrNull(summary?.maxPct);
  if (!(count > 0) || max === null) return t('profile.clouds.none');
  if (max < 10) return t('profile.clouds.clear', { max: pct(max) });
  const avg = numOrNull(summary?.avgPct);
  const text = t('profile.clouds.max', { max: pct(max) });
  return avg === null ? text : t('profile.clouds.avg', { text, avg: pct(avg) });
}

export function summarizeWeatherCloudCover(columns) {
  const values = [];
  for (const c of Array.isArray(columns) ? columns : []) {
    for (const l of [...(c?.levels ?? []), ...(c?.displayLevels ?? [])]) {
      const v = numOrNull(l?.cloudCoverPct);
      if (v !== null) values.push(v);
    }
  }
  if (values.length === 0) return { count: 0, maxPct: null, avgPct: null };
  return { count: values.length, maxPct: Math.max(...values), avgPct: values.reduce((s, v) => s + v, 0) / values.length };
}

// Écart au-delà duquel l'heure de départ prévue est rappelée à côté de l'échéance montrée.
const PLANNED_TIME_NOTE_MS = 30 * 60 * 1000;

const shortDateTime = (ms) => new Date(ms).toLocaleString(getDateLocale(), {
  weekday: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', hour12: false,
});

// Légende de la bande selon l'état ; null quand il n'y a rien à écrire. L'échéance dessinée est
// celle de la barre des échéances : quand le départ prévu de la route s'en écarte, il est rappelé.
export function weatherLegendText(weatherState, { plannedAt = null, forecastAt = null, labelAt = null } = {}) {
  const w = weatherState ?? {};
  if (w.state === 'loading') return t('profile.legend.loading');
  if (w.state === 'error') return t('profile.legend.error');
  if (w.state !== 'ready') return null;
  const source = t(w.source === 'local-pmtiles' ? 'profile.legend.sourceLocal' : 'profile.legend.source');
  const planned = Number.isFinite(plannedAt) && plannedAt > 0 && (!Number.isFinite(forecastAt) || Math.abs(plannedAt - forecastAt) >= PLANNED_TIME_NOTE_MS)
    ? t('profile.legend.planned', { time: shortDateTime(plannedAt) }) : '';
  const label = Number.isFinite(labelAt) && labelAt > 0 ? shortDateTime(labelAt) : (w.forecastLabel || 'T+0');
  return t('profile.legend.ready', { source, label, planned, clouds: cloudLegendText(w.cloudSummary) });
}

export function precipitationBarHeightPx(rateMmH) {
  return Math.max(2.5, PRECIP_BAR_MAX_PX * Math.min(1, Math.sqrt(Number(rateMmH) / PRECIP_BAR_REF_RATE_MM_H)));
}

export function precipitationValueText(rateMmH) {
  const v = Number(rateMmH);
  return v >= 9.95 ? String(Math.round(v)) : v.toFixed(1);
}

function windComponentText(componentKt) {
  const v = numOrNull(componentKt);
  if (v === null) return 'HW -- kt';
  return `${v > 0 ? 'TW' : 'HW'} ${Math.round(Math.abs(v))} kt`;
}

function barbClass(componentKt) {
  const v = numOrNull(componentKt);
  if (v === null || Math.abs(v) < 2) return 'calm';
  return v > 0 ? 'tailwind' : 'headwind';
}

// Une barbule placée à (x, y) avec son infobulle ; texte échappé.
export function weatherBarbSvg(level, column, x, y, coverPct) {
  const c = numOrNull(level?.componentKt);
  const cover = coverPct === null || coverPct === undefined ? '--' : Math.round(coverPct);
  const title = `Vent ${Math.round(Number(level?.speedKt) || 0)} kt du ${Math.round(Number(level?.directionDeg) || 0)}° · ${windComponentText(c)} · nuages ${cover}% · ${level?.label ?? level?.key ?? ''} · ${Math.round(Number(column?.distanceNm) || 0)} NM`;
  return `<g class="vp-weather-barb ${barbClass(c)}" transform="translate(${x.toFixed(1)} ${y.toFixed(1)})"><title>${escapeHtml(title)}</title><rect class="vp-weather-barb-hit" x="-12" y="-9" width="24" height="18"></rect>${projectedWindBarbSvg(c)}</g>`;
}
