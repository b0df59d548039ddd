// Textes des fréquences radio, une fonction par forme, chacune à sa place :
// - virgule et trois décimales « 118,700 » : panneau de vol, fiche et cartouche d'espace, alertes de zone ;
// - point, zéros et point finals ôtés « 108.45 », « 115 », kHz en entier : balises de la carte, Direct To ;
// - point, zéros finals ôtés mais une décimale gardée « 118.33 », « 120.0 » : étiquettes d'aérodrome ;
// - trois décimales et unité « 122.500 MHz » : fiche d'aérodrome.
// L'entrée est la valeur, ou une entrée de fréquence { value, unit } là où l'unité compte.

const FREQ_UNITS = { 0: 'Hz', 1: 'kHz', 2: 'MHz' };

const isEntry = (freq) => freq !== null && typeof freq === 'object';
const trimmedText = (v) => (v === null || v === undefined ? '' : String(v).trim());

// « 118,700 » ; un texte non numérique tel quel (sans blancs autour) ; rien : texte vide.
export function frequencyDecimalComma(freq) {
  const v = trimmedText(isEntry(freq) ? freq.value : freq);
  if (v === '') return '';
  const n = Number(v);
  return Number.isFinite(n) ? n.toFixed(3).replace('.', ',') : v;
}

// « 108.45 », « 115 » ; une entrée en kHz (unité 1) : l'entier le plus proche, « 331 ».
export function frequencyTrimmed(freq) {
  const entry = isEntry(freq);
  const v = trimmedText(entry ? freq.value : freq);
  if (v === '') return '';
  const n = Number(v);
  if (!Number.isFinite(n)) return v;
  if (entry && Number(freq.unit) === 1) return String(Math.round(n));
  return n.toFixed(3).replace(/0+$/, '').replace(/\.$/, '');
}

// « 118.33 », « 120.0 » : trois décimales, zéros finals ôtés, un « 0 » rendu après le point.
export function frequencyMinOneDecimal(value) {
  if (value === null || value === undefined || value === '') return '';
  const n = Number(value);
  if (!Number.isFinite(n)) return String(value);
  const text = n.toFixed(3).replace(/0+$/, '');
  return text.endsWith('.') ? `${text}0` : text;
}

// « 122.500 MHz » : trois décimales et l'unité de l'entrée (MHz par défaut).
export function frequencyWithUnit(entry) {
  const n = Number(entry?.value);
  if (!Number.isFinite(n)) return String(entry?.value ?? '');
  return `${n.toFixed(3)} ${FREQ_UNITS[entry?.unit] ?? 'MHz'}`;
}
