// Mise en forme des chiffres du kneeboard (caps, temps, milliers, fréquences), texte sûr pour la
// police standard du PDF, et tables des codes openAIP (fréquences, espaces, revêtements).
import { two } from '../utils/format.js';

export const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
export const f3 = (v) => (isNum(v) ? String(Math.round(v)).padStart(3, '0') : '');
export const fNm = (v) => (isNum(v) ? String(Math.round(v)) : '');
export function fMS(min) {
  if (!isNum(min)) return '';
  const s = Math.round(min * 60);
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}
export function fHM(min) {
  if (min === null) return '—';
  const m = Math.round(isNum(min) ? min : 0);
  return `${Math.floor(m / 60)}h${two(m % 60)}`;
}
export const fAlt = (v) => (isNum(v) ? String(v) : '');
// Milliers séparés par une espace ASCII (la police du PDF n'a pas l'espace fine insécable).
export function fThousands(v) {
  if (!isNum(v)) return '';
  const n = Math.round(v);
  return String(Math.abs(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ' ').replace(/^/, n < 0 ? '-' : '');
}
export function fFreq(v) {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return isNum(n) ? n.toFixed(3) : String(v ?? '');
}

// Texte sûr pour la police standard du PDF (codage WinAnsi).
const SAFE_MAP = [[/[▸►▶➤➔→⇒⟶↦↳⤳]/g, '»'], [/[◂◄◀←]/g, '«'], [/[•●○∙]/g, '·']];
export function pdfSafe(text) {
  let s = String(text ?? '');
  for (const [re, to] of SAFE_MAP) s = s.replace(re, to);
  return s;
}

// --- Tables de codes ---

const FREQ_TAGS = ['APP', 'TRAFIC', 'ARR', 'CTR', 'CTAF', 'DEP', 'CTL', 'FIS', 'RADAR', 'GND', 'UNICOM', 'INFO', 'A/A', 'RADIO', 'TWR', 'ATIS', 'A/A'];
export const freqTag = (type) => FREQ_TAGS[Number(type)] ?? 'FREQ';
const ASP_TAGS = { 1: 'R', 2: 'D', 3: 'P', 4: 'CTR', 5: 'TMZ', 6: 'RMZ', 7: 'TMA', 8: 'TRA', 9: 'TSA', 10: 'FIR', 13: 'ATZ', 14: 'MATZ', 23: 'TIZ', 24: 'TIA', 26: 'CTA', 33: 'SIV' };
export const aspTag = (type) => ASP_TAGS[Number(type)] ?? 'ZONE';
export const INFO_TYPES = new Set([33]);
export const RADIO_ZONE_TYPES = new Set([4, 5, 6, 7, 13, 14, 26]);
export const VOR_TYPES = new Set([3, 4, 5, 6, 7, 8]);
const SURFACES = ['Asphalte', 'Béton', 'Herbe', 'Sable', 'Eau', 'Bitume', 'Brique', 'Macadam', 'Tôle', 'Gravier', 'Terre', 'Neige', 'Glace', 'Macadam', 'Sablon', 'Composite', 'Asphalte', 'Caillebotis', 'Gazon', '—'];
export const surfaceText = (code) => SURFACES[Number(code)] ?? '—';
