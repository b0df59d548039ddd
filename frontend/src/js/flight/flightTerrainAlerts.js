// Alertes du vol, relief devant : conflit prévu sur la ligne devant (prudence, alarme, crête),
// alerte tenue entre deux lectures, et prévisions avancées du temps écoulé. Pur : ni DOM, ni réseau.
import { distNM, trueBearing } from '../utils/geo.js';

export const TERRAIN_CAUTION_FT = 500;
export const TERRAIN_CAUTION_S = 120;
export const TERRAIN_WARNING_FT = 300;
export const TERRAIN_WARNING_S = 60;
export const CIRCUIT_RADIUS_NM = 2;
export const CIRCUIT_HEIGHT_FT = 1000;
export const ON_GROUND_KT = 30;
// Une alerte de relief tenue reste tant que sa crête est devant, à moins de 1 NM de la route.
export const TERRAIN_HOLD_CROSS_NM = 1;

const finite = Number.isFinite;
const lngOf = (p) => p?.lng ?? p?.lon;

// --- Relief devant ---

// Premier point de la trajectoire devant où la marge sous l'avion tombe sous 500 ft dans les
// 2 min (« caution ») ou sous 300 ft dans la minute (« warning ») ; null sinon, au sol, dans le
// tour de piste du départ ou de la destination (points dans les 2 NM et sous 1 000 ft au-dessus
// du terrain), ou sans terrain. La ligne devant est lue au pas du relief (crêtes étroites
// comprises). Le résultat porte la crête (le point de moindre marge de la montée du relief où
// tombe l'alerte, avec sa position) et, pour une prudence, l'alarme qui suivra (next), pour que
// l'estime entre deux réponses la lève à l'heure.
// aircraft : { altFt, vsFpm, gsKt, lat, lng } ; circuits : [{lat, lng, elevationFt}].
export function predictTerrainConflict(ahead, aircraft, circuits = []) {
  const samples = Array.isArray(ahead?.samples) ? ahead.samples : [];
  const terrain = Array.isArray(ahead?.terrainFt) ? ahead.terrainFt : [];
  if (!samples.length || !finite(aircraft?.altFt) || !(aircraft?.gsKt >= ON_GROUND_KT)) return null;
  const nmPerS = aircraft.gsKt / 3600;
  const vsFps = finite(aircraft.vsFpm) ? aircraft.vsFpm / 60 : 0;
  const inCircuit = (p, alt) => circuits.some((a) => {
    if (!a || !finite(a.lat) || !finite(lngOf(a))) return false;
    const elev = finite(a.elevationFt) ? a.elevationFt : null;
    if (elev === null) return false;
    return distNM({ lat: p.lat, lng: lngOf(p) }, { lat: a.lat, lng: lngOf(a) }) <= CIRCUIT_RADIUS_NM && alt < elev + CIRCUIT_HEIGHT_FT;
  });
  if (inCircuit(samples[0], aircraft.altFt)) return null;
  // marge de chaque point (null hors jeu : sans terrain, dans un tour de piste)
  const hits = samples.map((s, i) => {
    const T = terrain[i];
    if (!finite(T)) return null;
    const t = s.distanceNm / nmPerS;
    const alt = aircraft.altFt + vsFps * t;
    if (inCircuit(s, alt)) return null;
    return { distanceNm: s.distanceNm, timeS: t, terrainFt: T, marginFt: alt - T, altFt: alt };
  });
  const first = (limit) => hits.findIndex((h) => h && h.marginFt < limit);
  // crête : le point de moindre marge du relief qui monte à moins de 500 ft de l'avion, et la
  // distance où ce relief redescend (endNm), au-delà de laquelle l'alerte n'est plus tenue
  const crestFrom = (i) => {
    let best = i;
    let end = i;
    for (let j = i + 1; j < hits.length && hits[j] && hits[j].marginFt < TERRAIN_CAUTION_FT; j += 1) {
      if (hits[j].marginFt < hits[best].marginFt) best = j;
      end = j;
    }
    return { ...hits[best], lat: samples[best].lat, lng: lngOf(samples[best]), endNm: hits[end].distanceNm };
  };
  const iw = first(TERRAIN_WARNING_FT);
  const ic = first(TERRAIN_CAUTION_FT);
  if (iw >= 0 && hits[iw].timeS <= TERRAIN_WARNING_S) return { level: 'warning', ...hits[iw], crest: crestFrom(iw), next: null };
  if (ic >= 0 && hits[ic].timeS <= TERRAIN_CAUTION_S) {
    const next = iw >= 0 ? { level: 'warning', ...hits[iw], crest: crestFrom(iw), next: null } : null;
    return { level: 'caution', ...hits[ic], crest: crestFrom(ic), next };
  }
  return null;
}

// Alerte de relief tenue quand une réponse ne la redit pas (relief indisponible, crête entre
// deux lectures) : tant que sa crête est devant l'avion, à moins de 1 NM de sa route, et que
// l'altitude prévue à son passage reste sous 500 ft de marge (alarme sous 300 ft) ; null sinon
// (crête passée, avion dégagé ou détourné, au sol).
export function holdTerrainConflict(held, aircraft) {
  const c = held?.crest;
  if (!c || !finite(c.lat) || !finite(lngOf(c)) || !finite(c.terrainFt)) return null;
  if (!aircraft || !finite(aircraft.lat) || !finite(lngOf(aircraft)) || !finite(aircraft.trackDeg)) return null;
  if (!finite(aircraft.altFt) || !(aircraft.gsKt >= ON_GROUND_KT)) return null;
  const from = { lat: aircraft.lat, lng: lngOf(aircraft) };
  const to = { lat: c.lat, lng: lngOf(c) };
  const d = distNM(from, to);
  const delta = ((trueBearing(from, to) - aircraft.trackDeg) * Math.PI) / 180;
  const crestAlong = d * Math.cos(delta);
  const beyond = finite(c.endNm) && finite(c.distanceNm) ? Math.max(0, c.endNm - c.distanceNm) : 0;
  if (!(crestAlong + beyond >= 0) || Math.abs(d * Math.sin(delta)) > TERRAIN_HOLD_CROSS_NM) return null;
  // crête passée mais relief encore haut : jugé sous l'avion, à l'altitude de la crête
  const along = Math.max(0, crestAlong);
  const timeS = along / (aircraft.gsKt / 3600);
  const altFt = aircraft.altFt + (finite(aircraft.vsFpm) ? aircraft.vsFpm / 60 : 0) * timeS;
  const marginFt = altFt - c.terrainFt;
  if (!(marginFt < TERRAIN_CAUTION_FT)) return null;
  const level = marginFt < TERRAIN_WARNING_FT && (timeS <= TERRAIN_WARNING_S || held.level === 'warning') ? 'warning' : 'caution';
  const hit = { distanceNm: along, timeS, terrainFt: c.terrainFt, marginFt, altFt };
  return { ...held, level, ...hit, crest: { ...c, ...hit, endNm: along + beyond }, next: null, held: true };
}

// Prévisions faites depuis la position de la requête, rendues `elapsedS` plus tard : l'avion a
// avancé d'autant sur la même route ; une entrée passée devient « dedans ».
export function shiftPredictions(zones, terrain, elapsedS, gsKt) {
  const e = finite(elapsedS) && elapsedS > 0 ? elapsedS : 0;
  const nm = finite(gsKt) ? (e * gsKt) / 3600 : 0;
  const z = (zones ?? []).map((x) => {
    const entryS = Math.max(0, x.entryS - e);
    return { ...x, entryS, entryNm: Math.max(0, x.entryNm - nm), inside: x.inside || (entryS === 0 && !x.unjudged) };
  });
  return { zones: z, terrain: shiftTerrain(terrain, e, nm) };
}

// Relief avancé de e secondes (nm parcourus) : la prudence devient alarme quand la sienne entre
// dans la minute ; la crête passée, plus d'alerte.
function shiftTerrain(terrain, e, nm) {
  if (!terrain) return null;
  let t = terrain;
  if (t.level === 'caution' && t.next && t.next.timeS - e <= TERRAIN_WARNING_S) t = t.next;
  const move = (x) => ({ ...x, timeS: Math.max(0, x.timeS - e), distanceNm: Math.max(0, x.distanceNm - nm) });
  const endNm = t.crest ? (finite(t.crest.endNm) ? t.crest.endNm : t.crest.distanceNm) : null;
  if (finite(endNm) && endNm - nm < 0) return null;
  const crest = t.crest ? { ...t.crest, ...move(t.crest), endNm: endNm - nm } : t.crest;
  return { ...move(t), crest, next: t.next ? move(t.next) : null };
}
