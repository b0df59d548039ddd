// Colonne verticale compacte de l'inspecteur : rôle de chaque espace, échelle verticale et
// placement des bandes.
import { clamp } from '../utils/math.js';

const INFO_TYPES = new Set(['FIR', 'UIR', 'SIV']);
const SPECIAL_TYPES = new Set(['PROHIBITED', 'RESTRICTED', 'DANGER', 'TRA', 'TSA', 'ALERT', 'WARNING']);
const BASE_TYPES = new Set(['CTR', 'TMA', 'CTA', 'ATZ', 'MATZ', 'TMZ', 'RMZ']);
const MAX_DEPTH = 3;

const norm = (v) => (v === undefined || v === null ? '' : String(v).trim().toUpperCase());

export function airspaceProfileRole(cls, type) {
  const t = norm(type);
  if (INFO_TYPES.has(t)) return 'info';
  if (SPECIAL_TYPES.has(t)) return 'special';
  const c = norm(cls);
  if (!/^[A-G]$/.test(c) && !BASE_TYPES.has(t)) return 'special';
  return 'base';
}

export function profileScale(boundaries, topFt) {
  const top = Math.max(1, topFt);
  const stops = [...new Set([0, top, ...(boundaries ?? []).filter(Number.isFinite).map((b) => clamp(b, 0, top))])].sort((a, b) => a - b);
  const n = stops.length - 1;
  return (alt) => {
    const v = clamp(alt, 0, top);
    let i = 0;
    while (i < n - 1 && v > stops[i + 1]) i += 1;
    const span = stops[i + 1] - stops[i] || 1;
    const rank = (i + (v - stops[i]) / span) / n;
    const root = Math.sqrt(v / top);
    return 100 * (0.6 * rank + 0.4 * root);
  };
}

export function layoutCompactProfile(slices) {
  const kept = (slices ?? []).map((s, index) => ({ s, index })).filter(({ s }) => s && s.role !== 'info');
  if (!kept.length) return { bands: [], topFt: null };
  const topFt = Math.max(1000, ...kept.map(({ s }) => s.upperFt));
  const scale = profileScale(kept.flatMap(({ s }) => [s.lowerFt, s.upperFt]), topFt);
  const upperSet = new Set(kept.map(({ s }) => Math.round(s.upperFt)));
  const bands = [];
  for (const role of ['base', 'special']) {
    const group = kept.filter(({ s }) => s.role === role)
      .sort((a, b) => a.s.lowerFt - b.s.lowerFt || b.s.upperFt - a.s.upperFt || a.index - b.index);
    const tops = [];
    for (const { s } of group) {
      const lower = clamp(s.lowerFt, 0, topFt);
      const upper = Math.max(clamp(s.upperFt, 0, topFt), lower + 1);
      let level = tops.findIndex((top) => top <= lower + 1);
      if (level < 0) {
        level = tops.length;
        tops.push(upper);
      } else {
        tops[level] = upper;
      }
      const bottomPct = scale(lower);
      bands.push({
        ...s,
        depth: Math.min(level, MAX_DEPTH),
        overflow: level > MAX_DEPTH,
        bottomPct,
        heightPct: Math.max(1.5, scale(upper) - bottomPct),
        showLower: lower > 0 && !upperSet.has(Math.round(lower)),
        showUpper: false,
      });
    }
  }
  const writers = new Map();
  for (const b of bands) {
    const k = `${b.role}|${Math.round(b.upperFt)}`;
    const w = writers.get(k);
    if (!w || b.depth < w.depth) writers.set(k, b);
  }
  for (const b of writers.values()) b.showUpper = true;
  return { bands, topFt };
}
