// Filtre d'altitude du mode vol : un espace reste montré tant que ses limites encadrent
// l'altitude de l'avion, à la marge près ; sol et hauteurs au-dessus du sol restent montrés.
import { state } from '../state.js';
import { parseAirspaceLimit } from '../model/airspaceLimits.js';

const ALT_MARGIN_FT = 1500;

// Sol et hauteurs au-dessus du sol : inconnus en altitude, l'espace reste montré.
function limitFeet(text, fallback) {
  const limit = parseAirspaceLimit(text);
  if (!limit || limit.kind === 'sfc' || limit.kind === 'agl') return fallback;
  return limit.ft;
}

export function passesFlightAirspaceAltitude(feature, altitudeFt) {
  if (!Number.isFinite(altitudeFt)) return true;
  const p = feature?.properties;
  if (!p) return true;
  let lo = limitFeet(p.lowerLimit, -Infinity);
  let hi = limitFeet(p.upperLimit, Infinity);
  if (hi < lo) [lo, hi] = [hi, lo];
  return lo <= altitudeFt + ALT_MARGIN_FT && hi >= altitudeFt - ALT_MARGIN_FT;
}

export const altitude = () => (Number.isFinite(state.flightAirspaceAltitudeFt) ? state.flightAirspaceAltitudeFt : NaN);
