// Page aérodrome du kneeboard : données du terrain (fréquences, pistes, éphémérides) et la boîte
// de son diagramme.
import { pdfSafe, fThousands } from './kneeboardFormat.js';
import { PAGE, GRID, MUTE, HEAD, font, fit, box, line } from './KneeboardPageKit.js';

const { M, W } = PAGE;

const orDash = (v) => (v === null || v === undefined || v === '' ? '—' : String(v));

// a : {icao, name, roleLabel} ; d : vacDetails ; diagram : {png, error} (png en data URL).
export function drawAerodromePage(doc, a, d, diagram = {}) {
  box(doc, M, M, W, 15);
  font(doc, 13, 'bold');
  doc.text(pdfSafe(a.icao || '—'), M + 2, M + 6);
  font(doc, 7);
  doc.text(pdfSafe(doc.splitTextToSize(String(a.name ?? ''), W - 52)[0] ?? ''), M + 2, M + 10);
  font(doc, 6, 'normal', MUTE);
  doc.text(pdfSafe(`VAC · ${a.roleLabel ?? ''}`), M + 2, M + 13.5);
  const elev = d.elevFt !== null && d.elevFt !== undefined ? `${d.elevFt} ft${d.hpa !== null && d.hpa !== undefined ? ` · ${d.hpa} hPa` : ''}` : '';
  [d.coordText, elev, d.declText ? `Décl. ${d.declText}` : ''].forEach((s, i) => {
    if (s) doc.text(pdfSafe(s), M + W - 2, M + 4 + i * 3.3, { align: 'right' });
  });
  const blocks = [];
  if (d.freqs?.length) {
    const rows = Math.ceil(d.freqs.length / 3);
    blocks.push({ h: 4 + rows * 8.6, draw: (y) => {
      font(doc, 6.5, 'bold', MUTE);
      doc.text('FRÉQUENCES', M, y + 3);
      d.freqs.forEach((f, i) => {
        const cx = M + (i % 3) * (W / 3);
        const cy = y + 4 + Math.floor(i / 3) * 8.6;
        font(doc, 4.8, 'bold', MUTE);
        doc.text(fit(doc, `${f.tag} ${f.name}`.trim(), W / 3 - 2), cx, cy + 3);
        font(doc, 8.5, 'bold');
        doc.text(String(f.value), cx, cy + 7);
      });
    } });
  }
  if (d.runways?.length) {
    const extras = d.runways.filter((r) => r.extras);
    blocks.push({ h: 4 + 5 + d.runways.length * 5.6 + extras.length * 3.4, draw: (y) => {
      font(doc, 6.5, 'bold', MUTE);
      doc.text('PISTES', M, y + 3);
      const cols = [11, 13, 28, 22, 15, 15, 30];
      const heads = ['Piste', 'Cap', 'Dimensions', 'Surface', 'TORA', 'LDA', 'Princ.'];
      box(doc, M, y + 4, W, 5, { fill: HEAD, stroke: GRID, lw: 0.2 });
      let x = M + 1;
      font(doc, 5, 'bold', MUTE);
      heads.forEach((h, i) => { doc.text(h, x, y + 7.5); x += cols[i]; });
      let yy = y + 9;
      for (const r of d.runways) {
        x = M + 1;
        const vals = [r.desig, r.hdg, r.dim, r.surf, r.tora === null ? '' : fThousands(r.tora), r.lda === null ? '' : fThousands(r.lda), r.main ? 'oui' : 'non'];
        vals.forEach((v, i) => {
          font(doc, 5.6, i === 0 ? 'bold' : 'normal');
          doc.text(fit(doc, orDash(v), cols[i] - 2.5), x, yy + 4);
          x += cols[i];
        });
        yy += 5.6;
        line(doc, M, yy, M + W, yy, GRID, 0.1);
      }
      for (const r of extras) {
        font(doc, 5, 'bold', MUTE);
        doc.text(String(r.desig), M + 1, yy + 2.6);
        font(doc, 5, 'normal', MUTE);
        doc.text(fit(doc, r.extras, W - 10), M + 9, yy + 2.6);
        yy += 3.4;
      }
    } });
  }
  if (d.eph) {
    blocks.push({ h: 4 + 7, draw: (y) => {
      font(doc, 6.5, 'bold', MUTE);
      doc.text('ÉPHÉMÉRIDES  ·  UTC, AUJOURD’HUI', M, y + 3);
      box(doc, M, y + 4, W, 7, { stroke: GRID, lw: 0.2 });
      [['Aurore', d.eph.dawn], ['Lever', d.eph.sunrise], ['Coucher', d.eph.sunset], ['Crépuscule', d.eph.dusk]].forEach(([l, v], i) => {
        const cx = M + i * (W / 4) + 2;
        font(doc, 4.8, 'normal', MUTE);
        doc.text(l, cx, y + 6.5);
        font(doc, 7.5, 'bold');
        doc.text(`${v} Z`, cx, y + 10);
      });
    } });
  }
  const totalH = blocks.reduce((s, b) => s + b.h, 0) + Math.max(0, blocks.length - 1) * 2.2;
  let y = PAGE.bottom - totalH;
  for (const b of blocks) {
    b.draw(y);
    y += b.h + 2.2;
  }
  const boxTop = M + 15 + 1.5;
  const boxBottom = Math.max(boxTop + 50, PAGE.bottom - totalH - (blocks.length ? 2.5 : 0));
  const bw = W, bh = boxBottom - boxTop;
  if (diagram.png) {
    const k = Math.min((bw - 2) / 1176, (bh - 2) / 1004);
    const w = 1176 * k, h = 1004 * k;
    doc.addImage(diagram.png, 'PNG', M + (bw - w) / 2, boxTop + (bh - h) / 2, w, h, undefined, 'FAST');
  } else {
    box(doc, M, boxTop, bw, bh, { stroke: GRID, lw: 0.2 });
    font(doc, 7, 'italic', MUTE);
    const note = diagram.error ? `Diagramme indisponible (${pdfSafe(diagram.error)})` : 'Diagramme indisponible.';
    const lines = doc.splitTextToSize(note, bw - 6);
    doc.text(lines, M + bw / 2, boxTop + bh / 2 - ((lines.length - 1) * 3) / 2, { align: 'center', lineHeightFactor: 3 / (7 * 0.3528) });
  }
  return { diagramBox: { x: M, y: boxTop, w: bw, h: bh } };
}
