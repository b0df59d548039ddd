// Vraisemblance des positions reçues, partie pure : une altitude ou une vitesse qu'aucun avion
// n'a est écartée, un point qu'aucun avion ne peut atteindre depuis le précédent n'entre pas dans
// les filtres ; confirmé par le point suivant (simulateur replacé, GPS qui retrouve sa position),
// il devient la nouvelle origine et tout ce qui était calculé repart de lui.
import { distanceM } from '../utils/geo.js';

const MIN_ALTITUDE_FT = -1640; // −500 m : sous la rive la plus basse du globe
const MAX_ALTITUDE_FT = 98425; // 30 000 m
const MAX_SPEED_MPS = 600;
const MAX_VERTICAL_MPS = 150;
// bruit d'une position et d'une altitude GPS entre deux points rapprochés
const JUMP_SLACK_M = 150;
const CLIMB_SLACK_M = 60;

const finite = Number.isFinite;

// Altitude (ft) gardée, ou null quand elle manque ou qu'aucun avion ne peut l'avoir.
export function plausibleAltitudeFt(altFt) {
  return finite(altFt) && altFt >= MIN_ALTITUDE_FT && altFt <= MAX_ALTITUDE_FT ? altFt : null;
}

// Vitesse sol (m/s) gardée, ou null.
export function plausibleSpeedMps(speed) {
  return finite(speed) && speed >= 0 && speed <= MAX_SPEED_MPS ? speed : null;
}

// b atteignable depuis a ? {tMs, lat, lon, altFt (ou null)} chacun.
export function reachable(a, b) {
  const dt = Math.max(0, (b.tMs - a.tMs) / 1000);
  if (distanceM(a, b) > MAX_SPEED_MPS * dt + JUMP_SLACK_M) return false;
  if (finite(a.altFt) && finite(b.altFt) && Math.abs(b.altFt - a.altFt) * 0.3048 > MAX_VERTICAL_MPS * dt + CLIMB_SLACK_M) return false;
  return true;
}

// Verdict d'un point contre la mémoire {last, candidate} (null au départ) :
// « accept » (dans la continuité), « relocate » (saut confirmé par un second point : nouvelle
// origine), « drop » (saut inexplicable, gardé comme candidat). Rend aussi la mémoire suivante.
export function judgeFix(memory, fix) {
  const last = memory?.last ?? null;
  const candidate = memory?.candidate ?? null;
  if (!last) return { action: 'accept', memory: { last: fix, candidate: null } };
  if (fix.tMs < last.tMs) return { action: 'drop', memory: { last, candidate } };
  if (reachable(last, fix)) return { action: 'accept', memory: { last: fix, candidate: null } };
  if (candidate && fix.tMs >= candidate.tMs && reachable(candidate, fix)) return { action: 'relocate', memory: { last: fix, candidate: null } };
  return { action: 'drop', memory: { last, candidate: fix } };
}

// Altitude lissée (ft) : 0,75 de la précédente, 0,25 de la mesure ; une mesure absente la laisse.
export function nextSmoothedAltitudeFt(previousFt, measuredFt) {
  if (!finite(measuredFt)) return finite(previousFt) ? previousFt : null;
  return finite(previousFt) ? 0.75 * previousFt + 0.25 * measuredFt : measuredFt;
}
