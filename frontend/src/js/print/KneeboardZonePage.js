// Page PDF du kneeboard : zones traversées par la route avec leur verdict d'activité, la période
// et la source (NOTAM, SUP AIP), tels que le panneau de la route les montrait à l'ouverture.
import { pdfSafe } from './kneeboardFormat.js';
import { PAGE, INK, GRID, MUTE, HEAD } from './KneeboardPageKit.js';
import { judgedAtText, timeOverText, verdictDetail, verdictLabel } from '../route/RouteZoneActivity.js';

const { M, W } = PAGE;
const COLORS = { active: [192, 57, 43], inactive: [46, 139, 87], unknown: [185, 119, 14] };

function font(doc, size, style = 'normal', color = INK) {
  doc.setFont(doc.__kbFamily ?? 'courier', style);
  doc.setFontSize(size);
  doc.setTextColor(...color);
}

// result : state.routeZoneActivity ; points : points de la route (noms des branches). Rend le nombre de pages.
export function drawZoneActivityPages(doc, result, points = []) {
  let pages = 1;
  const head = () => {
    doc.setDrawColor(...INK);
    doc.setLineWidth(0.3);
    doc.rect(M, M, W, 9);
    font(doc, 9, 'bold');
    doc.text('ZONES TRAVERSÉES · ACTIVITÉ', M + 2, M + 6);
    font(doc, 5.5, 'normal', MUTE);
    doc.text('NOTAM / SUP AIP', M + W - 2, M + 6, { align: 'right' });
    return M + 9 + 4;
  };
  let y = head();
  const keep = (h) => {
    if (y + h > PAGE.bottom) {
      doc.addPage();
      pages++;
      y = head();
    }
  };
  font(doc, 6, 'normal', MUTE);
  for (const l of doc.splitTextToSize(pdfSafe(judgedAtText(result)), W)) {
    doc.text(l, M, y);
    y += 3;
  }
  if (!result.timesKnown) {
    for (const l of doc.splitTextToSize(pdfSafe('Heure de départ non renseignée : heures de passage inconnues.'), W)) {
      doc.text(l, M, y);
      y += 3;
    }
  }
  y += 1.5;
  let leg = null;
  for (const z of result.zones ?? []) {
    const k = z.alternate ? 'alt' : z.leg;
    if (k !== leg) {
      leg = k;
      keep(10);
      doc.setFillColor(...HEAD);
      doc.rect(M, y, W, 5, 'F');
      font(doc, 6.8, 'bold');
      const from = points[z.leg]?.name ?? '';
      const to = points[z.leg + 1]?.name ?? '';
      doc.text(pdfSafe(z.alternate ? 'DÉGAGEMENT' : `BRANCHE ${z.leg + 1}${from || to ? ` · ${from} → ${to}` : ''}`), M + 1.5, y + 3.6);
      y += 5 + 3.5;
    }
    font(doc, 6.2, 'normal');
    const detail = doc.splitTextToSize(pdfSafe(verdictDetail(z)), W - 3);
    keep(4 + detail.length * 2.8 + 2);
    font(doc, 7, 'bold');
    doc.text(pdfSafe(z.name), M, y);
    font(doc, 6.4, 'normal', MUTE);
    doc.text(pdfSafe(timeOverText(z)), M + 78, y, { align: 'right' });
    font(doc, 7, 'bold', COLORS[z.verdict] ?? INK);
    doc.text(pdfSafe(verdictLabel(z).toUpperCase()), M + W, y, { align: 'right' });
    y += 3;
    font(doc, 6.2, 'normal', MUTE);
    detail.forEach((l, i) => doc.text(l, M + 1.5, y + i * 2.8));
    y += detail.length * 2.8;
    doc.setDrawColor(...GRID);
    doc.setLineWidth(0.1);
    doc.line(M, y - 1, M + W, y - 1);
    y += 1.5;
  }
  return pages;
}
