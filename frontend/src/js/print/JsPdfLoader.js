// Chargement de jsPDF à la première impression (script classique, ~360 Ko) et compression
// commune de toutes les images ajoutées aux PDF.
import { loadClassicScript } from '../utils/loadScript.js';

// Flate sans perte : sans elle les pixels d'un canevas partent bruts (~17 Mo par page A5).
export const PDF_IMAGE_COMPRESSION = 'FAST';

const JSPDF_URL = new URL('../lib/jspdf.umd.min.js', import.meta.url).href;

// Le constructeur jsPDF ; rejette « Script introuvable : … » quand le script manque.
export async function loadJsPdf() {
  const existing = globalThis.window?.jspdf?.jsPDF;
  if (typeof existing === 'function') return existing;
  await loadClassicScript(JSPDF_URL);
  const ctor = globalThis.window?.jspdf?.jsPDF;
  if (typeof ctor !== 'function') throw new Error(`Script introuvable : ${JSPDF_URL}`);
  return ctor;
}
