// Pages NOTAM du kneeboard : bulletin par terrain et par catégorie, et la page d'erreur quand le
// bulletin n'a pas pu être obtenu.
import { pdfSafe } from './kneeboardFormat.js';
import { PAGE, GRID, MUTE, HEAD, BODY, ERR, font, fit, box, line, headerBox } from './KneeboardPageKit.js';

const { M, W } = PAGE;

const fmtUtc = (v) => {
  const d = new Date(v);
  if (!v || Number.isNaN(d.getTime())) return String(v ?? '');
  const p = (n) => String(n).padStart(2, '0');
  return `${p(d.getUTCDate())}/${p(d.getUTCMonth() + 1)} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}`;
};

function notamHeader(doc, pib) {
  const right = pib?.productionDate ? `PIB ${pib.productionDate} UTC` : 'SIA / SOFIA-Briefing';
  return headerBox(doc, 'NOTAM', { text: right, size: 5.5 });
}

// blocks : [{title, subtitle, categories: [{label, notams}]}] ; pib : {productionDate, validFrom, validTo, count}.
export function drawNotamPages(doc, { pib = {}, blocks = [] }) {
  let pages = 1;
  let y = notamHeader(doc, pib);
  const newPage = () => {
    doc.addPage();
    pages++;
    y = notamHeader(doc, pib);
  };
  const keep = (h) => {
    if (y + h > PAGE.bottom) newPage();
  };
  if (pib.validFrom || pib.validTo) {
    font(doc, 5.6, 'normal', MUTE);
    const count = Number.isFinite(pib.count) ? ` · ${pib.count} NOTAM` : '';
    doc.text(pdfSafe(`Validité ${fmtUtc(pib.validFrom)} → ${fmtUtc(pib.validTo)} UTC${count}`), M, y + 2);
    y += 5;
  }
  for (const b of blocks) {
    if (!b.categories?.length) continue;
    keep(9);
    box(doc, M, y, W, 5.5, { fill: HEAD });
    font(doc, 7.5, 'bold');
    const title = pdfSafe(b.title);
    doc.text(title, M + 1.5, y + 3.9);
    const tw = doc.getTextWidth(title);
    font(doc, 5.5, 'normal', MUTE);
    doc.text(fit(doc, pdfSafe(b.subtitle), W - tw - 6 - 3), M + W - 1.5, y + 3.9, { align: 'right' });
    y += 5.5 + 3.5;
    for (const c of b.categories) {
      keep(5);
      font(doc, 6, 'bold');
      const label = pdfSafe(String(c.label ?? '').toUpperCase());
      doc.text(label, M, y);
      line(doc, M + doc.getTextWidth(label) + 1.5, y - 1, M + W, y - 1, GRID, 0.15);
      y += 4;
      for (const n of c.notams ?? []) {
        font(doc, 6.4, 'normal');
        const lines = doc.splitTextToSize(pdfSafe(n.text), W - 3);
        const hasDates = n.start || n.end;
        const h = 3 + (hasDates ? 2.8 : 0) + lines.length * 3 + 2;
        keep(h);
        font(doc, 6.6, 'bold');
        doc.text(pdfSafe(n.id), M, y);
        const flags = [];
        if (n.type === 'R' && n.referred) flags.push(`REMPL ${n.referred}`);
        if (n.type === 'C') flags.push(`ANNULE ${n.referred ?? ''}`.trim());
        if (n.permanent) flags.push('PERM');
        if (n.estimated) flags.push('EST');
        font(doc, 5.2, 'normal', MUTE);
        if (flags.length) doc.text(pdfSafe(flags.join(' · ')), M + W, y, { align: 'right' });
        y += 2.8;
        if (hasDates) {
          doc.text(pdfSafe(`${n.start ?? ''} → ${n.end ?? ''} UTC`), M, y);
          y += 2.8;
        }
        font(doc, 6.4, 'normal', BODY);
        lines.forEach((l, i) => doc.text(l, M + 1.5, y + i * 3));
        y += lines.length * 3;
        line(doc, M, y - 1.5, M + W, y - 1.5, GRID, 0.1);
        y += 1;
      }
    }
  }
  return pages;
}

export function drawNotamErrorPage(doc, message) {
  headerBox(doc, 'NOTAM', { text: 'SIA / SOFIA-Briefing', size: 5.5 });
  font(doc, 6.6, 'normal', ERR.text);
  // La raison suit une phrase close : sa première lettre en capitale.
  const reason = String(message ?? '').replace(/^\p{Ll}/u, (c) => c.toUpperCase());
  const lines = doc.splitTextToSize(pdfSafe(`NOTAM indisponibles — à consulter sur le site du SIA avant le vol. ${reason}`.trim()), W - 6);
  const h = lines.length * 3 + 4;
  box(doc, M, 15, W, h, { fill: ERR.fill, stroke: ERR.border });
  font(doc, 6.6, 'normal', ERR.text);
  lines.forEach((l, i) => doc.text(l, M + 3, 15 + 4 + i * 3));
}
