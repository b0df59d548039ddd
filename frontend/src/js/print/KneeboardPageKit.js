// Outils communs des pages PDF du kneeboard (A5 portrait, mm) : format et marges de la page,
// teintes, police, texte tronqué à sa largeur, cadres, traits, bandeau de titre.
import { pdfSafe } from './kneeboardFormat.js';

export const PAGE = Object.freeze({ w: 148, h: 210, M: 7, W: 134, bottom: 203 });
const { M, W } = PAGE;
export const INK = [20, 24, 31];
export const GRID = [150, 156, 162];
export const MUTE = [107, 113, 120];
export const HEAD = [236, 238, 240];
export const BODY = [40, 44, 51];
export const ERR = { fill: [255, 244, 244], border: [220, 160, 160], text: [170, 60, 70] };

export function font(doc, size, style = 'normal', color = INK) {
  doc.setFont(doc.__kbFamily ?? 'courier', style);
  doc.setFontSize(size);
  doc.setTextColor(...color);
}

// Le texte perd des caractères à la fin jusqu'à tenir dans la largeur.
export function fit(doc, text, width) {
  let s = String(text ?? '');
  while (s && doc.getTextWidth(s) > width) s = s.slice(0, -1);
  return s;
}

export function box(doc, x, y, w, h, { fill = null, stroke = INK, lw = 0.3 } = {}) {
  doc.setLineWidth(lw);
  doc.setDrawColor(...stroke);
  if (fill) {
    doc.setFillColor(...fill);
    doc.rect(x, y, w, h, 'FD');
  } else doc.rect(x, y, w, h, 'S');
}

export function line(doc, x0, y0, x1, y1, color = GRID, lw = 0.2) {
  doc.setLineWidth(lw);
  doc.setDrawColor(...color);
  doc.line(x0, y0, x1, y1);
}

export function headerBox(doc, title, right) {
  box(doc, M, M, W, 9);
  font(doc, 9, 'bold');
  doc.text(title, M + 2, M + 6);
  font(doc, right.size ?? 6, 'normal', MUTE);
  doc.text(pdfSafe(right.text), M + W - 2, M + 6, { align: 'right' });
  return M + 9 + 3;
}
