// Pages des fréquences radio du kneeboard : terrains de la route, puis espaces d'information et
// zones traversés ; la synthèse continue sur les pages suivantes sous le même en-tête.
import { pdfSafe } from './kneeboardFormat.js';
import { PAGE, INK, GRID, MUTE, font, fit, line } from './KneeboardPageKit.js';

const { M, W } = PAGE;

function freqHeader(doc) {
  font(doc, 9, 'bold');
  doc.text('FRÉQUENCES RADIO', M, M + 4.5);
  font(doc, 5.5, 'normal', MUTE);
  doc.text('Aéroports · info vol · zones', M + W, M + 4.5, { align: 'right' });
  line(doc, M, M + 6.5, M + W, M + 6.5, INK, 0.5);
  return M + 6.5 + 4;
}

const plural = (n, one, many) => `${n} ${n > 1 ? many : one}`;

// Pages des fréquences ; retourne le nombre de pages dessinées.
export function drawFrequencyPages(doc, synth) {
  let pages = 1;
  let y = freqHeader(doc);
  let atTop = true;
  const ensure = (h) => {
    if (y + h > PAGE.bottom) {
      doc.addPage();
      pages++;
      y = freqHeader(doc);
      atTop = true;
      return true;
    }
    return false;
  };
  const section = (title, counter) => {
    ensure(14);
    font(doc, 7, 'bold');
    doc.text(title, M, y);
    font(doc, 6, 'normal', MUTE);
    doc.text(counter, M + W, y, { align: 'right' });
    line(doc, M, y + 4.6 - 3.4, M + W, y + 4.6 - 3.4, INK, 0.35);
    y += 4.6 - 3.4 + 2 + 3.4;
    atTop = true;
  };
  const separator = () => {
    if (!atTop) {
      line(doc, M, y - 3.2, M + W, y - 3.2, GRID, 0.15);
      y += 2.2;
    }
    atTop = false;
  };
  const ads = synth.airfields ?? [];
  if (ads.length) {
    section('AÉROPORTS', plural(ads.length, 'terrain', 'terrains'));
    for (const a of ads) {
      const rowsN = Math.ceil(a.freqs.length / 2);
      if (ensure(5 + 5)) atTop = true;
      separator();
      font(doc, 6, 'normal', MUTE);
      const role = pdfSafe(a.roleLabel ?? '');
      doc.text(role, M + W, y, { align: 'right' });
      const roleW = doc.getTextWidth(role);
      font(doc, 7.5, 'bold');
      doc.text(pdfSafe(a.icao || '—'), M, y);
      font(doc, 6, 'normal', MUTE);
      doc.text(fit(doc, pdfSafe(a.name), W - 10.5 - roleW - 2), M + 10.5, y);
      y += 5;
      for (let r = 0; r < rowsN; r++) {
        if (ensure(5)) atTop = false;
        for (let c = 0; c < 2; c++) {
          const f = a.freqs[r * 2 + c];
          if (!f) continue;
          const cx = M + c * 70;
          font(doc, 8.5, 'bold');
          const v = pdfSafe(f.value);
          doc.text(v, cx + 64, y, { align: 'right' });
          const vw = doc.getTextWidth(v);
          font(doc, 5.5, 'bold', MUTE);
          doc.text(pdfSafe(f.tag), cx, y);
          font(doc, 6, 'normal');
          doc.text(fit(doc, pdfSafe(f.name), 64 - 10.5 - vw - 1), cx + 10.5, y);
        }
        y += 5;
      }
    }
    y += 5;
  }
  const records = (title, counter, list) => {
    if (!list.length) return;
    section(title, counter);
    for (const r of list) {
      ensure(5.4);
      separator();
      font(doc, 5.5, 'bold', MUTE);
      doc.text(pdfSafe(r.tag), M, y);
      font(doc, 9, 'bold');
      doc.text(pdfSafe(r.value), M + W, y, { align: 'right' });
      font(doc, 6.4, 'normal');
      const band = [r.lower, r.upper].filter((s) => s).join(' → ');
      doc.text(fit(doc, pdfSafe([r.name, band].filter((s) => s).join('   ·   ')), W - 40), M + 16, y);
      y += 5.4;
    }
    y += 5;
  };
  const info = synth.info ?? [];
  records('INFORMATIONS DE VOL', `${new Set(info.map((r) => r.name)).size} SIV`, info);
  const zones = synth.zones ?? [];
  records('ZONES', plural(zones.length, 'espace', 'espaces'), zones);
  return pages;
}
