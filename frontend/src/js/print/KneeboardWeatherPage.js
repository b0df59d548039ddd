// Pages météo du kneeboard : METAR et TAF de chaque terrain avec sa catégorie de vol, ou le texte
// de l'échec du chargement.
import { PAGE, GRID, MUTE, BODY, ERR, font, box, headerBox } from './KneeboardPageKit.js';

const { M, W } = PAGE;

const CAT_COLORS = { VFR: [34, 197, 94], MVFR: [168, 85, 247], IFR: [239, 68, 68], LIFR: [185, 28, 28] };
const UNKNOWN_CAT = [148, 163, 184];

const localTime = (ms) => {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${p(d.getDate())}/${p(d.getMonth() + 1)} ${p(d.getHours())}:${p(d.getMinutes())}`;
};

// items : [{icao, name, roleLabel, category, metar, taf}] ; error : texte ou null.
export function drawWeatherPages(doc, { items, error = null, fetchedAt = Date.now() }) {
  const head = () => headerBox(doc, 'MÉTÉO · METAR / TAF', { text: `NOAA AWC · ${localTime(fetchedAt)}` });
  let y = head();
  let pages = 1;
  if (error) {
    box(doc, M, y, W, 6, { fill: ERR.fill, stroke: ERR.border });
    font(doc, 6.5, 'normal', ERR.text);
    doc.text('Service NOAA indisponible — METAR / TAF à relever avant le vol.', M + 2, y + 4);
    y += 8;
  }
  for (const it of items) {
    font(doc, 6.6);
    const mLines = it.metar ? doc.splitTextToSize(it.metar, W - 14) : [];
    const tLines = it.taf ? doc.splitTextToSize(it.taf, W - 14) : [];
    const est = 7 + ((mLines.length || 1) + tLines.length) * 3 + 4;
    if (y + est > PAGE.bottom) {
      doc.addPage();
      pages++;
      y = head();
    }
    box(doc, M, y, W, 6, { fill: [244, 245, 247], stroke: GRID });
    const cat = CAT_COLORS[it.category] ?? UNKNOWN_CAT;
    doc.setFillColor(...cat);
    doc.roundedRect(M + 1.5, y + 1.3, 13, 3.4, 0.6, 0.6, 'F');
    font(doc, 5.6, 'bold', [255, 255, 255]);
    doc.text(CAT_COLORS[it.category] ? it.category : 'N/A', M + 8, y + 3.9, { align: 'center' });
    font(doc, 8, 'bold');
    doc.text(String(it.icao ?? ''), M + 17, y + 4.2);
    font(doc, 6, 'normal', MUTE);
    doc.text(doc.splitTextToSize(String(it.name ?? ''), W - 64)[0] ?? '', M + 33, y + 4.2);
    doc.text(String(it.roleLabel ?? ''), M + W - 2, y + 4.2, { align: 'right' });
    y += 6 + 3.5;
    if (!mLines.length && !tLines.length) {
      font(doc, 6.5, 'italic', MUTE);
      doc.text(`Pas de donnée NOAA pour ${it.icao}.`, M + 1, y);
      y += 5;
    } else {
      for (const [label, lines] of [['METAR', mLines], ['TAF', tLines]]) {
        if (!lines.length) continue;
        font(doc, 5.5, 'normal', MUTE);
        doc.text(label, M + 1, y);
        font(doc, 6.6, 'normal', BODY);
        lines.forEach((l, i) => doc.text(l, M + 13, y + i * 3));
        y += lines.length * 3 + 1.5;
      }
    }
    y += 2.5;
  }
  return pages;
}
