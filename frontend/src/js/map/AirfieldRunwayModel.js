// Modèle des pistes d'un aérodrome : fusion des tronçons OSM d'une même piste, association aux
// pistes officielles (openAIP / SIA), bandes de surface, pistes ULM ou planeur, seuils décalés.
// Seul moteur des dimensions, revêtements et QFU du plan de la carte et du diagramme de la fiche.
import { distanceM, LOCAL_M_PER_DEG, trueBearing } from '../utils/geo.js';

const MERGE_GAP_M = 20;
const AXIS_TOLERANCE_DEG = 10;
const DEFAULT_RUNWAY_WIDTH_M = 30;
const STRIP_BAND_MARGIN_M = 25;

// Dimensions publiées par le SIA là où les bandes OSM décrivent mal une piste.
const DIMENSION_OVERRIDES = {
  LFNE: { '15R/33L:paved': { length: 800, width: 15 } },
  LFNR: { '16/34 ULM:grass': { length: 240, width: 14 } },
};

const GRASS_WORDS = ['grass', 'unpaved', 'earth', 'dirt', 'ground', 'sand', 'gravel', 'turf', 'compacted', 'fine_gravel', 'grass_paver'];
const PAVED_WORDS = ['asphalt', 'concrete', 'paved', 'bitumen', 'tarmac', 'sealed', 'paving_stones'];
const GRASS_CODES = new Set([2, 3, 9, 10, 14, 18]);

export function surfaceClassOfTag(tag) {
  const s = tag === null || tag === undefined ? '' : String(tag).toLowerCase().trim();
  if (!s) return null;
  if (GRASS_WORDS.some((w) => s.includes(w))) return 'grass';
  if (PAVED_WORDS.some((w) => s.includes(w))) return 'paved';
  return null;
}

function surfaceClassOfCode(code) {
  return GRASS_CODES.has(Number(code)) ? 'grass' : 'paved';
}

// Classe d'une piste officielle : celle de son code de revêtement, aucune sans revêtement.
function officialSurfaceClass(rwy) {
  const s = rwy?.surface;
  if (!s || typeof s !== 'object') return null;
  const code = s.mainComposite ?? (Array.isArray(s.composition) ? s.composition[0] : undefined);
  return code === undefined || code === null ? null : surfaceClassOfCode(code);
}

export function positiveNumber(v) {
  const n = typeof v === 'number' ? v : parseFloat(v);
  return Number.isFinite(n) && n > 0 ? n : null;
}

function measureValue(m) {
  if (m === null || m === undefined) return null;
  return typeof m === 'object' ? m.value : m;
}

function officialLength(rwy) { return positiveNumber(measureValue(rwy?.dimension?.length)); }
function officialWidth(rwy) { return positiveNumber(measureValue(rwy?.dimension?.width)); }

function referenceKey(way) {
  const ref = way?.tags?.ref;
  if (ref === null || ref === undefined) return '';
  return String(ref).split('/').map((p) => p.trim().toUpperCase()).filter(Boolean).sort().join('/');
}

function designatorOf(text) {
  const m = /(\d+)([LRC])?/i.exec(text === null || text === undefined ? '' : String(text));
  return m ? m[0].toUpperCase() : '';
}

function wayDesignators(way) {
  const ref = way?.tags?.ref;
  if (ref === null || ref === undefined) return [];
  return String(ref).split('/').map(designatorOf).filter(Boolean);
}

const designatorNumber = (d) => parseInt(d, 10);
const hasSuffix = (d) => /[LRC]$/.test(d);

const ULM_RE = /\b(ulm|ultralight|ultra light|ultra-light|microlight)\b/i;
const GLIDER_RE = /\b(glider|sailplane|planeurs?)\b/i;
const yesOrDesignated = (v) => v === 'yes' || v === 'designated';

function usageLabelOf(way) {
  const tags = way?.tags ?? {};
  const text = ['ref', 'name', 'description', 'usage'].map((k) => tags[k] ?? '').join(' ');
  if (ULM_RE.test(text) || yesOrDesignated(tags.ultralight)) return 'ULM';
  if (GLIDER_RE.test(text) || yesOrDesignated(tags.glider)) return 'PLANEUR';
  return null;
}

const rad = (d) => (d * Math.PI) / 180;

export function angleDiff(a, b) {
  return Math.abs((((a - b + 540) % 360) + 360) % 360 - 180);
}

function measuredLength(geometry) {
  let sum = 0;
  for (let i = 1; i < geometry.length; i++) sum += distanceM(geometry[i - 1], geometry[i]);
  return sum;
}

const first = (w) => w.geometry[0];
const last = (w) => w.geometry[w.geometry.length - 1];

function axisBearing(way) {
  return trueBearing(first(way), last(way));
}

function axisDiff(a, b) {
  const d = angleDiff(axisBearing(a), axisBearing(b));
  return Math.min(d, 180 - d);
}

function copyWay(way) {
  return { ...way, tags: { ...(way.tags ?? {}) }, geometry: way.geometry.map((p) => ({ lat: p.lat, lon: p.lon })) };
}

function validPoint(p) {
  return p && Number.isFinite(p.lat) && Number.isFinite(p.lon);
}

// Les quatre raccords possibles de j à i, le plus court retenu (le premier en cas d'égalité).
function bestJoin(wi, wj) {
  const gi = wi.geometry;
  const gj = wj.geometry;
  const rj = [...gj].reverse();
  const options = [
    { gap: distanceM(last(wi), gj[0]), head: gi, tail: gj },
    { gap: distanceM(last(wi), last(wj)), head: gi, tail: rj },
    { gap: distanceM(gi[0], last(wj)), head: gj, tail: gi },
    { gap: distanceM(gi[0], gj[0]), head: rj, tail: gi },
  ];
  let best = options[0];
  for (const o of options) if (o.gap < best.gap) best = o;
  return best;
}

function canMerge(wi, wj) {
  const key = referenceKey(wi);
  if (!key || key !== referenceKey(wj)) return false;
  const ci = surfaceClassOfTag(wi.tags.surface);
  const cj = surfaceClassOfTag(wj.tags.surface);
  if (ci && cj && ci !== cj) return false;
  const ui = usageLabelOf(wi);
  const uj = usageLabelOf(wj);
  if ((ui || uj) && ui !== uj) return false;
  return axisDiff(wi, wj) <= AXIS_TOLERANCE_DEG;
}

export function mergeOsmRunwayWays(runways) {
  const ways = (Array.isArray(runways) ? runways : [])
    .filter((w) => w && Array.isArray(w.geometry) && w.geometry.filter(validPoint).length >= 2)
    .map((w) => copyWay({ ...w, geometry: w.geometry.filter(validPoint) }));
  let merged = true;
  while (merged) {
    merged = false;
    outer: for (let i = 0; i < ways.length; i++) {
      if (!referenceKey(ways[i])) continue;
      for (let j = i + 1; j < ways.length; j++) {
        if (!canMerge(ways[i], ways[j])) continue;
        const join = bestJoin(ways[i], ways[j]);
        if (join.gap > MERGE_GAP_M) continue;
        const geometry = [...join.head, ...(join.gap < 0.5 ? join.tail.slice(1) : join.tail)];
        const longer = measuredLength(ways[j].geometry) > measuredLength(ways[i].geometry) ? ways[j] : ways[i];
        const out = copyWay({ ...longer, geometry });
        out.tags.length = measuredLength(geometry).toFixed(1);
        delete out.tags.runway;
        ways[i] = out;
        ways.splice(j, 1);
        merged = true;
        break outer;
      }
    }
  }
  return ways;
}

// Rang de correspondance d'un tronçon pour un QFU officiel : 0 exact, 1 même numéro, null sinon.
function matchRank(way, designator) {
  const d = designatorOf(designator);
  if (!d) return null;
  const mine = wayDesignators(way);
  if (mine.includes(d)) return 0;
  const n = designatorNumber(d);
  if (mine.some((m) => designatorNumber(m) === n && !(hasSuffix(m) && hasSuffix(d)))) return 1;
  return null;
}

function wayLengthForDiff(way) {
  return positiveNumber(way.tags.length) ?? measuredLength(way.geometry);
}

function dimensionDiff(way, rwy) {
  let d = 0;
  const w = positiveNumber(way.tags.width);
  const ow = officialWidth(rwy);
  if (w && ow) d += Math.abs(w - ow) / ow;
  const l = wayLengthForDiff(way);
  const ol = officialLength(rwy);
  if (l > 0 && ol) d += Math.abs(l - ol) / ol;
  return d;
}

function surfaceMismatch(way, rwy) {
  const a = surfaceClassOfTag(way.tags.surface);
  const b = officialSurfaceClass(rwy);
  return a && b && a !== b ? 1 : 0;
}

function associate(ways, officials) {
  const meta = new Map(ways.map((w) => [w, { assigned: [] }]));
  for (const rwy of officials) {
    const candidates = ways
      .map((w) => ({ w, rank: matchRank(w, rwy?.designator) }))
      .filter((c) => c.rank !== null)
      .map((c) => ({ ...c, mismatch: surfaceMismatch(c.w, rwy), diff: dimensionDiff(c.w, rwy), special: usageLabelOf(c.w) ? 1 : 0 }));
    candidates.sort((a, b) => a.rank - b.rank || a.mismatch - b.mismatch || a.diff - b.diff || a.special - b.special);
    if (candidates.length) {
      const c = candidates[0];
      meta.get(c.w).assigned.push({ rwy, rank: c.rank, diff: c.diff });
    }
  }
  for (const w of ways) {
    const m = meta.get(w);
    m.usage = usageLabelOf(w);
    m.auxiliary = Boolean(m.usage) && m.assigned.length === 0
      && officials.some((rwy) => matchRank(w, rwy?.designator) !== null);
    const sorted = [...m.assigned].sort((a, b) => a.rank - b.rank || a.diff - b.diff);
    m.official = sorted[0]?.rwy ?? null;
  }
  return meta;
}

// Piste officielle d'un tronçon pour un QFU : même QFU, sinon même numéro au plus proche en dimensions.
function officialFor(meta, designator) {
  const exact = meta.assigned.find((a) => designatorOf(a.rwy?.designator) === designator);
  if (exact) return exact.rwy;
  const n = designatorNumber(designator);
  const same = meta.assigned.filter((a) => designatorNumber(designatorOf(a.rwy?.designator)) === n);
  same.sort((a, b) => a.diff - b.diff);
  return same[0]?.rwy ?? null;
}

export function aerodromeProps(apt) {
  return apt?._sourceProperties ?? apt?.properties ?? {};
}

function officialRunways(apt) {
  const list = aerodromeProps(apt).runways;
  return Array.isArray(list) ? list.filter((r) => r && typeof r === 'object') : [];
}

function aerodromeCode(apt) {
  const p = aerodromeProps(apt);
  return String(p.icaoCode ?? p.icao ?? '').trim().toUpperCase();
}

// Projection plate locale (x est, y sud, en mètres).
export function localProjection(origin) {
  const k = Math.cos(rad(origin.lat));
  return (p) => ({ x: (p.lon - origin.lon) * LOCAL_M_PER_DEG * k, y: (origin.lat - p.lat) * LOCAL_M_PER_DEG });
}

function distanceToSegment(p, a, b) {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  const t = len2 > 0 ? Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2)) : 0;
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

export function defaultSurfaceClass(apt) {
  const officials = officialRunways(apt);
  const main = officials.find((r) => r.mainRunway) ?? officials[0];
  return officialSurfaceClass(main) ?? 'grass';
}

function normalizeWithMeta(apt, runways) {
  const officials = officialRunways(apt);
  const ways = mergeOsmRunwayWays(runways);
  const meta = associate(ways, officials);
  const groups = new Map();
  for (const w of ways) {
    const key = referenceKey(w);
    if (!key) continue;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(w);
  }
  const overrides = DIMENSION_OVERRIDES[aerodromeCode(apt)] ?? {};
  const fallbackClass = defaultSurfaceClass(apt);
  for (const [key, group] of groups) {
    for (const w of group) {
      const off = meta.get(w).official;
      if (!off) continue;
      const ow = officialWidth(off);
      const ol = officialLength(off);
      if (ow) w.tags.width = String(ow);
      if (ol) w.tags.length = String(ol);
    }
    const cls = (w) => surfaceClassOfTag(w.tags.surface);
    let pool = group.filter((w) => meta.get(w).official && officialSurfaceClass(meta.get(w).official) === cls(w));
    if (!pool.length) pool = group;
    let base = pool[0];
    for (const w of pool) {
      const bw = positiveNumber(base.tags.width) ?? 0;
      const ww = positiveNumber(w.tags.width) ?? 0;
      if (ww > bw || (ww === bw && measuredLength(w.geometry) > measuredLength(base.geometry))) base = w;
    }
    const baseWidth = positiveNumber(base.tags.width) ?? DEFAULT_RUNWAY_WIDTH_M;
    const baseClass = cls(base);
    const project = localProjection(first(base));
    const a = project(first(base));
    const b = project(last(base));
    for (const w of group) {
      if (w === base || !baseClass || !cls(w) || cls(w) === baseClass) continue;
      if (axisDiff(w, base) > AXIS_TOLERANCE_DEG) continue;
      const p = project(first(w));
      const q = project(last(w));
      const mid = { x: (p.x + q.x) / 2, y: (p.y + q.y) / 2 };
      if (distanceToSegment(mid, a, b) > baseWidth / 2 + STRIP_BAND_MARGIN_M) continue;
      meta.get(w).isSurfaceStrip = true;
      if (!positiveNumber(w.tags.length)) w.tags.length = measuredLength(w.geometry).toFixed(1);
    }
    for (const w of group) {
      const o = overrides[`${key}:${cls(w) ?? fallbackClass}`];
      if (!o) continue;
      w.tags.length = String(o.length);
      w.tags.width = String(o.width);
    }
  }
  const order = ways.map((w, i) => ({ w, i }));
  order.sort((x, y) => {
    const sx = meta.get(x.w).isSurfaceStrip ? 1 : 0;
    const sy = meta.get(y.w).isSurfaceStrip ? 1 : 0;
    if (sx !== sy) return sx - sy;
    return (positiveNumber(y.w.tags.width) ?? 0) - (positiveNumber(x.w.tags.width) ?? 0) || x.i - y.i;
  });
  return { ways: order.map((o) => o.w), meta };
}

export function normalizeOsmRunwayWays(apt, runways) {
  return normalizeWithMeta(apt, runways).ways;
}

// Distance du seuil décalé : la longueur physique sert de référence, pas la TORA.
export function displacementM(official, modelLengthM) {
  const lda = Number(measureValue(official?.declaredDistance?.lda));
  if (!(Number.isFinite(lda) && lda > 0)) return 0;
  const physical = officialLength(official) ?? modelLengthM;
  if (physical >= lda) return physical - lda;
  const tora = measureValue(official?.declaredDistance?.tora);
  const toraN = typeof tora === 'number' ? tora : (typeof tora === 'string' && tora.trim() !== '' ? Number(tora) : NaN);
  return Number.isFinite(toraN) ? Math.max(0, toraN - lda) : 0;
}

// Milliers séparés à la française (espace fine insécable).
function groupThousands(n) {
  return String(Math.round(n)).replace(/\B(?=(\d{3})+(?!\d))/g, '\u202f');
}

export function buildAirfieldRunwayModel(apt, runways) {
  const { ways, meta } = normalizeWithMeta(apt, runways);
  const fallbackClass = defaultSurfaceClass(apt);
  return ways.map((way) => {
    const m = meta.get(way);
    const widthM = positiveNumber(way.tags.width) ?? DEFAULT_RUNWAY_WIDTH_M;
    const lengthM = positiveNumber(way.tags.length) ?? measuredLength(way.geometry);
    const isSurfaceStrip = Boolean(m.isSurfaceStrip);
    const isAuxiliaryRunway = Boolean(m.auxiliary);
    const usageLabel = isAuxiliaryRunway ? m.usage : null;
    const hasRef = referenceKey(way) !== '';
    const dimensionText = hasRef
      ? `${usageLabel ? `${usageLabel} · ` : ''}${groupThousands(lengthM)} x ${Math.round(widthM)}`
      : '';
    const model = {
      way, widthM, lengthM, dimensionText,
      surfaceClass: surfaceClassOfTag(way.tags.surface) ?? fallbackClass,
      isSurfaceStrip, isAuxiliaryRunway, usageLabel, ends: [],
    };
    const des = wayDesignators(way);
    if (!isSurfaceStrip && !isAuxiliaryRunway && des.length === 2) {
      const g = way.geometry;
      let [d1, d2] = des;
      if (angleDiff(axisBearing(way), designatorNumber(d1) * 10) > 90) [d1, d2] = [d2, d1];
      model.ends = [
        { point: g[0], towards: g[1], designator: d1 },
        { point: g[g.length - 1], towards: g[g.length - 2], designator: d2 },
      ].map((end) => {
        const off = officialFor(m, end.designator);
        return {
          ...end,
          designator: off ? designatorOf(off.designator) || end.designator : end.designator,
          displacementM: off ? displacementM(off, lengthM) : 0,
        };
      });
    }
    return model;
  });
}
