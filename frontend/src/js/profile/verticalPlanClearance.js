// Marge du plan vertical au relief : partie en route d'un chemin prévu (hors tours de piste),
// plus petit écart chemin − terrain loin des deux terrains, et tronçons sous le terrain. Module
// pur, sur les relevés du profil et les chemins de VerticalPlan.
import { distNM } from '../utils/geo.js';
import { profileTerrainAltitudeFt } from './ProfileRouteSampling.js';
import { plannedAltitudeAt } from './VerticalPlan.js';

const EPS_NM = 1e-6;
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

// Hauteur du tour de piste : la marge ne compte la montée initiale qu'une fois le chemin à
// 1000 ft au-dessus du terrain qu'il quitte, et la descente finale que tant qu'il est à 1000 ft
// au-dessus de celui qu'il rejoint.
export const CIRCUIT_HEIGHT_FT = 1000;

const cleanPath = (points) => (Array.isArray(points) ? points.filter((p) => isNum(p?.distanceNm) && isNum(p?.altitudeFt)) : []);

// Partie en route d'un chemin prévu : de la distance où il se tient pour la première fois à
// 1000 ft au-dessus de son point de départ, à celle où il se tient pour la dernière fois à
// 1000 ft au-dessus de son point d'arrivée (croisements interpolés). null quand il n'y monte
// jamais (saut de puce dans le tour de piste) ou sans point.
export function enRouteWindow(points) {
  const pts = cleanPath(points);
  if (pts.length === 0) return null;
  const first = pts[0].altitudeFt + CIRCUIT_HEIGHT_FT;
  const last = pts[pts.length - 1].altitudeFt + CIRCUIT_HEIGHT_FT;
  let fromNm = null;
  if (pts[0].altitudeFt >= first) fromNm = pts[0].distanceNm;
  for (let i = 1; fromNm === null && i < pts.length; i++) {
    const a = pts[i - 1], b = pts[i];
    if (b.altitudeFt >= first) fromNm = a.distanceNm + ((first - a.altitudeFt) / (b.altitudeFt - a.altitudeFt)) * (b.distanceNm - a.distanceNm);
  }
  let toNm = null;
  if (pts[pts.length - 1].altitudeFt >= last) toNm = pts[pts.length - 1].distanceNm;
  for (let i = pts.length - 1; toNm === null && i > 0; i--) {
    const a = pts[i - 1], b = pts[i];
    if (a.altitudeFt >= last) toNm = b.distanceNm - ((last - b.altitudeFt) / (a.altitudeFt - b.altitudeFt)) * (b.distanceNm - a.distanceNm);
  }
  if (fromNm === null || toNm === null || fromNm > toNm + EPS_NM) return null;
  return { fromNm, toNm };
}

// Écarts chemin − terrain aux relevés d'un chemin (de son premier à son dernier point) ;
// airfield : relevé posé sur l'un des deux terrains du chemin ; aerodromeNm : distance au plus
// proche de ses deux terrains (à vol d'oiseau quand les relevés ont leur position, sinon le long
// du chemin).
function pathGaps(stations, path) {
  const d0 = path[0].distanceNm;
  const d1 = path[path.length - 1].distanceNm;
  const near = (d) => stations.reduce((best, st) => (Math.abs(st.distanceNm - d) < Math.abs((best?.distanceNm ?? Infinity) - d) ? st : best), null);
  const ends = [near(d0), near(d1)].filter((st) => st && isNum(st.lat) && isNum(st.lng));
  const out = [];
  for (const st of stations) {
    if (st.distanceNm < d0 - EPS_NM || st.distanceNm > d1 + EPS_NM) continue;
    const planned = plannedAltitudeAt(path, st.distanceNm);
    const terrain = profileTerrainAltitudeFt(st);
    if (!isNum(planned) || !isNum(terrain)) continue;
    const airfield = Math.abs(st.distanceNm - d0) <= EPS_NM || Math.abs(st.distanceNm - d1) <= EPS_NM;
    let aerodromeNm = Math.min(st.distanceNm - d0, d1 - st.distanceNm);
    if (ends.length === 2 && isNum(st.lat) && isNum(st.lng)) aerodromeNm = Math.min(aerodromeNm, ...ends.map((e) => distNM(e, st)));
    out.push({ distanceNm: st.distanceNm, gapFt: planned - terrain, airfield, aerodromeNm });
  }
  return out;
}

const stationsOf = (profile) => (Array.isArray(profile) ? profile.filter((st) => isNum(st?.distanceNm)).sort((a, b) => a.distanceNm - b.distanceNm) : []);
const pathsOf = (paths) => (Array.isArray(paths) ? paths.map(cleanPath).filter((p) => p.length > 0) : []);

// Rayon des deux terrains d'un chemin où le relief sous le tour de piste ne compte pas dans la
// marge (l'alerte de relief en vol l'exclut de même).
export const AERODROME_RADIUS_NM = 2;

// Marge : sur les relevés de chaque chemin prévu (la route, puis la branche du dégagement), le
// plus petit écart entre l'altitude prévue et le terrain, à tout relevé à plus de 2 NM de ses deux
// terrains (montée, croisière et descente comprises) ; un chemin sous le terrain à un relevé autre
// que ses deux terrains compte où qu'il soit. { marginFt, distanceNm } du point le plus bas, ou
// null sans relevé compté.
export function enRouteClearance(profile, paths) {
  const stations = stationsOf(profile);
  let best = null;
  for (const path of pathsOf(paths)) {
    for (const g of pathGaps(stations, path)) {
      const counted = g.aerodromeNm > AERODROME_RADIUS_NM + EPS_NM || (!g.airfield && g.gapFt < 0);
      if (counted && (!best || g.gapFt < best.marginFt)) best = { marginFt: g.gapFt, distanceNm: g.distanceNm };
    }
  }
  return best;
}

export function enRouteMarginFt(profile, paths) {
  return enRouteClearance(profile, paths)?.marginFt ?? null;
}

// Tronçons où un chemin prévu passe sous le terrain (distances le long du profil, bornes aux
// croisements interpolés entre relevés ; les deux terrains d'un chemin ne comptent pas), fusionnés.
export function belowTerrainStretches(profile, paths) {
  const stations = stationsOf(profile);
  const out = [];
  const push = (fromNm, toNm) => {
    const last = out[out.length - 1];
    if (last && fromNm <= last.toNm + EPS_NM) last.toNm = Math.max(last.toNm, toNm);
    else out.push({ fromNm, toNm });
  };
  for (const path of pathsOf(paths)) {
    const gaps = pathGaps(stations, path).map((g) => ({ d: g.distanceNm, v: g.airfield ? Math.max(0, g.gapFt) : g.gapFt }));
    for (let i = 0; i < gaps.length; i++) {
      const a = gaps[i];
      const b = gaps[i + 1];
      if (!b) {
        if (a.v < 0 && gaps.length === 1) push(a.d, a.d);
        break;
      }
      if (a.v >= 0 && b.v >= 0) continue;
      const cross = () => a.d + (a.v / (a.v - b.v)) * (b.d - a.d);
      const from = a.v < 0 ? a.d : cross();
      const to = b.v < 0 ? b.d : cross();
      push(from, to);
    }
  }
  out.sort((p, q) => p.fromNm - q.fromNm);
  const merged = [];
  for (const s of out) {
    const last = merged[merged.length - 1];
    if (last && s.fromNm <= last.toNm + EPS_NM) last.toNm = Math.max(last.toNm, s.toNm);
    else merged.push({ ...s });
  }
  return merged;
}
