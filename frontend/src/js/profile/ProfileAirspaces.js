// Coupe des espaces aériens du profil vertical : pour chaque espace traversé, une bande de sa
// limite inférieure à sa limite supérieure le long du tronçon de route placé dessous, aux couleurs
// de la carte. Module pur ; le balisage SVG produit échappe tout texte venu des couches.
import { escapeHtml } from '../utils/html.js';
import { parseAirspaceLimit } from '../model/airspaceLimits.js';

export const Y_MAX_FT = 50000;
const SAME_NM = 1e-6;
const REGULATED = new Set(['RESTRICTED', 'DANGER', 'PROHIBITED', 'TRA', 'TSA', 'WARNING', 'ALERT']);
const CONTROLLED_TYPES = new Set(['CTR', 'ATZ', 'TMA', 'CTA', 'TMZ', 'RMZ', 'MATZ']);
const CONTROLLED_CLASSES = new Set(['C', 'D', 'E', 'F']);
export const AIRSPACE_DASH_ARRAYS = Object.freeze({
  d: '6 3', e: '10 5', f: '4 6', tra_tsa: '6 4', tmz: '2 6', fir: '16 6', awy: '10 6', adiz: '8 5',
});

const text = (v) => (v === null || v === undefined ? '' : String(v));
const upper = (v) => text(v).trim().toUpperCase();
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

export function airspaceKey(feature) {
  const p = feature?.properties ?? {};
  if (p._id !== undefined && p._id !== null && p._id !== '') return String(p._id);
  if (feature?.id !== undefined && feature?.id !== null && feature.id !== '') return String(feature.id);
  return [text(p.name) || 'ASP', text(p.type), text(p.class), text(p.lowerLimit), text(p.upperLimit)].join('|');
}

export function airspaceKind(properties) {
  const type = upper(properties?.type);
  if (REGULATED.has(type)) return 'regulated';
  if (CONTROLLED_TYPES.has(type) || CONTROLLED_CLASSES.has(upper(properties?.class))) return 'controlled';
  return 'other';
}

export function airspaceLabel(properties) {
  const base = text(properties?.name).trim() || text(properties?.type).trim() || 'ASP';
  const label = base.replace(/^FRANCE\s+/i, '');
  const chars = Array.from(label);
  return chars.length > 28 ? `${chars.slice(0, 27).join('')}…` : label;
}

export function airspaceLimitsText(properties) {
  return [text(properties?.lowerLimit).trim(), text(properties?.upperLimit).trim()].filter((s) => s !== '').join(' - ');
}

export function airspaceStyle(properties) {
  const p = properties ?? {};
  const fillColor = text(p._fc) || '#aaaaaa';
  const type = upper(p.type);
  const dg = text(p._dg);
  let band = { bandColor: '', bandOpacity: 0, bandWidth: 0 };
  if (type === 'RESTRICTED') band = { bandColor: '#b32614', bandOpacity: 0.18, bandWidth: 7 };
  else if (dg === 'd') band = { bandColor: '#00008b', bandOpacity: 0.12, bandWidth: 14 };
  return {
    fillColor,
    fillOpacity: isNum(p._fo) ? p._fo : 0,
    strokeColor: text(p._lc) || fillColor,
    strokeWidth: isNum(p._lw) ? p._lw : 0.6,
    dashArray: Object.hasOwn(AIRSPACE_DASH_ARRAYS, dg) ? AIRSPACE_DASH_ARRAYS[dg] : '',
    ...band,
    hatch: type === 'PROHIBITED' || type === 'RESTRICTED',
  };
}

// Une limite verticale publiée, en ft AMSL, à une station de terrain T.
export function parseAirspaceLimitFt(value, terrainFt, fallback) {
  const T = isNum(terrainFt) ? terrainFt : 0;
  const limit = parseAirspaceLimit(value);
  if (!limit || limit.kind === 'unl') return fallback;
  if (limit.kind === 'sfc') return T;
  return limit.kind === 'agl' ? T + limit.ft : limit.ft;
}

export function airspaceVerticalLimits(properties, terrainFt) {
  let lower = parseAirspaceLimitFt(properties?.lowerLimit, terrainFt, 0);
  let upperFt = parseAirspaceLimitFt(properties?.upperLimit, terrainFt, Y_MAX_FT);
  if (!isNum(lower)) lower = 0;
  if (!isNum(upperFt)) upperFt = Y_MAX_FT;
  if (upperFt < lower) [lower, upperFt] = [upperFt, lower];
  return { lowerFt: Math.max(0, lower), upperFt: Math.min(Y_MAX_FT, upperFt) };
}

function hitOf(hits, station, index) {
  return hits[index] ?? hits.find((h) => Math.abs(Number(h?.distanceNm) - station.distanceNm) <= SAME_NM) ?? null;
}

export function buildAirspaceSections(profile, hits) {
  if (!Array.isArray(profile) || !Array.isArray(hits) || profile.length === 0) return [];
  const result = [];
  let open = new Map();
  const close = (section) => {
    if (section.points.length > 0) result.push(section);
  };
  profile.forEach((station, index) => {
    const hit = hitOf(hits, station, index);
    const features = Array.isArray(hit?.features) ? hit.features : [];
    const seen = new Set();
    const terrain = isNum(station?.altitudeFt) ? station.altitudeFt : 0;
    for (const feature of features) {
      const props = feature?.properties ?? {};
      const key = airspaceKey(feature);
      const { lowerFt, upperFt } = airspaceVerticalLimits(props, terrain);
      if (!(upperFt > lowerFt)) continue;
      seen.add(key);
      let section = open.get(key);
      if (!section) {
        section = { key, feature, label: airspaceLabel(props), limits: airspaceLimitsText(props), kind: airspaceKind(props), style: airspaceStyle(props), points: [] };
        open.set(key, section);
      }
      section.points.push({ distanceNm: station.distanceNm, lowerFt, upperFt });
    }
    const still = new Map();
    for (const [key, section] of open) {
      if (seen.has(key)) still.set(key, section);
      else close(section);
    }
    open = still;
  });
  for (const section of open.values()) close(section);
  return result;
}

const f1 = (v) => Number(v).toFixed(1);

// Couleurs de la bande d'activité (zone active, inconnue) ; une zone inactive est estompée.
export const ACTIVITY_BAND = Object.freeze({ active: '#d0021b', unknown: '#e67e22' });
const ACTIVITY_WORD = { active: 'active', inactive: 'inactive', unknown: 'activité inconnue' };

// Verdict le plus fort par clé d'espace, d'après les verdicts de la route.
export function airspaceActivityByKey(result) {
  const rank = { active: 3, unknown: 2, inactive: 1 };
  const out = new Map();
  for (const z of result?.zones ?? []) {
    const cur = out.get(z.key);
    if (!cur || (rank[z.verdict] ?? 0) > (rank[cur] ?? 0)) out.set(z.key, z.verdict);
  }
  return out;
}

// Balisage de la couche des espaces pour la fenêtre visible ; x(d) et y(h) donnent les
// coordonnées du graphique, clipId le rectangle de découpe de la zone du graphique.
// activity : Map clé → verdict d'activité (« active », « inactive », « unknown »), facultative.
export function airspaceSectionsSvg(sections, { xMinNm, xMaxNm, x, y, clipId = 'profileChartClip', activity = null }) {
  const out = [];
  for (const section of Array.isArray(sections) ? sections : []) {
    const pts = section.points.filter((p) => p.distanceNm >= xMinNm - 0.5 && p.distanceNm <= xMaxNm + 0.5);
    if (pts.length === 0) continue;
    let d;
    if (pts.length === 1) {
      const cx = x(pts[0].distanceNm);
      const top = y(pts[0].upperFt);
      const bottom = y(pts[0].lowerFt);
      d = `M${f1(cx - 3)} ${f1(top)}L${f1(cx + 3)} ${f1(top)}L${f1(cx + 3)} ${f1(bottom)}L${f1(cx - 3)} ${f1(bottom)}Z`;
    } else {
      const upperPath = pts.map((p, i) => `${i === 0 ? 'M' : 'L'}${f1(x(p.distanceNm))} ${f1(y(p.upperFt))}`);
      const lowerPath = [...pts].reverse().map((p) => `L${f1(x(p.distanceNm))} ${f1(y(p.lowerFt))}`);
      d = `${upperPath.join('')}${lowerPath.join('')}Z`;
    }
    const s = section.style;
    const verdict = activity?.get?.(section.key) ?? '';
    const vAttr = verdict ? ` data-activity="${escapeHtml(verdict)}"${verdict === 'inactive' ? ' opacity="0.35"' : ''}` : '';
    const parts = [`<g class="vp-airspace${verdict ? ` vp-airspace--${escapeHtml(verdict)}` : ''}" data-key="${escapeHtml(section.key)}"${vAttr} clip-path="url(#${escapeHtml(clipId)})">`];
    if (ACTIVITY_BAND[verdict]) {
      const dashV = verdict === 'unknown' ? ' stroke-dasharray="5 3"' : '';
      parts.push(`<path class="vp-airspace-activity" d="${d}" fill="${ACTIVITY_BAND[verdict]}" fill-opacity="0.12" stroke="${ACTIVITY_BAND[verdict]}" stroke-opacity="0.8" stroke-width="2.5"${dashV}></path>`);
    }
    if (s.bandColor) {
      parts.push(`<path class="vp-airspace-band" d="${d}" fill="none" stroke="${escapeHtml(s.bandColor)}" stroke-opacity="${s.bandOpacity}" stroke-width="${s.bandWidth}"></path>`);
    }
    const dash = s.dashArray ? ` stroke-dasharray="${escapeHtml(s.dashArray)}"` : '';
    const title = [section.label, section.limits, ACTIVITY_WORD[verdict] ?? ''].filter((t) => t !== '').join(' · ');
    parts.push(`<path class="vp-airspace-shape" d="${d}" fill="${escapeHtml(s.fillColor)}" fill-opacity="${s.fillOpacity}" stroke="${escapeHtml(s.strokeColor)}" stroke-width="${Math.max(0.6, s.strokeWidth)}"${dash}><title>${escapeHtml(title)}</title></path>`);
    if (s.hatch) {
      parts.push(`<path class="vp-airspace-hatch" d="${d}" fill="none" stroke="${escapeHtml(s.strokeColor)}" stroke-width="1" stroke-dasharray="1 4"></path>`);
    }
    parts.push('</g>');
    out.push(parts.join(''));
  }
  return out.join('');
}
