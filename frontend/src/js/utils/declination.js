// Lecture de la déclinaison magnétique pour l'affichage : champ de référence de la carte (une
// décimale) et libellé du bouton de cap (« 2.3° E »). Une déclinaison inconnue (modèle
// magnétique absent) se montre comme telle au lieu de passer pour 0°.
import { magneticDeclinationOrNull } from './geo.js';

const UNKNOWN_DECLINATION_LABEL = '--';
const DECLINATION_UNIT = '°';
const UNKNOWN_DECLINATION_UNIT = '?';

const known = (value) => typeof value === 'number' && Number.isFinite(value);

// Texte du champ caché `decl` : une décimale, vide quand la déclinaison est inconnue (les lecteurs
// du champ prennent alors 0 et le repère `declSrc` dit « ? »).
export function declinationFieldText(value) {
  return known(value) ? value.toFixed(1) : '';
}

// Libellé de la déclinaison moyenne du bouton de cap : « -- », « 0.0° » ou « 2.3° E ».
export function declinationLabel(value) {
  if (!known(value)) return UNKNOWN_DECLINATION_LABEL;
  const abs = Math.abs(value).toFixed(1);
  if (Math.abs(value) < 0.05) return `${abs}°`;
  return `${abs}° ${value > 0 ? 'E' : 'W'}`;
}

// Déclinaison au point, ou null quand le modèle ne répond pas.
export function declinationAt(lat, lng) {
  try {
    const value = magneticDeclinationOrNull(lat, lng);
    return known(value) ? value : null;
  } catch {
    return null;
  }
}

// Écrit la déclinaison de référence dans les champs `decl` et `declSrc` de la page.
export function writeDeclinationFields(value, doc = globalThis.document) {
  if (!doc) return;
  const decl = doc.getElementById('decl');
  if (decl) decl.value = declinationFieldText(value);
  const src = doc.getElementById('declSrc');
  if (src) src.value = known(value) ? DECLINATION_UNIT : UNKNOWN_DECLINATION_UNIT;
}
