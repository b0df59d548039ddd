// Page datacard du kneeboard : en-tête du vol, table des aérodromes, log de navigation (caps,
// distances, temps, VOR), carburant et paragraphe NOTES.
import { pdfSafe, fNm, f3, fMS, fHM, fAlt } from './kneeboardFormat.js';
import { headingColumnTitle } from './kneeboardNavLog.js';
import { PAGE, INK, GRID, MUTE, HEAD, font, fit, box, line } from './KneeboardPageKit.js';

const { M, W } = PAGE;

const LOG_COLS = [['#', 7], ['WAYPOINT', 28], ['ALT', 12], ['Hdg°M', 12], ['Dist', 11], ['ETE', 12], ['ETO', 12], ['ATO', 12], ['NOTES', 28]];

// Hauteur d'une rangée du log selon sa position et le nombre de rangées.
export const logRowHeight = (top, rows) => Math.min(7, Math.max(4.5, (210 - 15 - 5 - top) / rows));

function cellBand(doc, y, cells) {
  const h = 9;
  box(doc, M, y, W, h);
  let x = M;
  cells.forEach(([label, frac, value, bold], i) => {
    const w = W * frac;
    if (i > 0) line(doc, x, y, x, y + h);
    font(doc, 5.5, 'normal', MUTE);
    doc.text(pdfSafe(label), x + 2, y + 3.2);
    if (value) {
      font(doc, 7.5, bold ? 'bold' : 'normal');
      doc.text(fit(doc, pdfSafe(value), w - 3), x + 2, y + h - 2.2);
    }
    x += w;
  });
  return y + h;
}

function signedKt(v) {
  const r = Math.round(v);
  return `${r > 0 ? '+' : r < 0 ? '-' : ''}${Math.abs(r)} kt`;
}

function drawAerodromeTable(doc, y, model) {
  const widths = [16, 22, 24, 24, 24, 24];
  const heads = ['TERR', 'ICAO', 'GND', 'TWR', 'ATIS', 'RWY'];
  const rows = [['DEP', model.dep], ['ARR', model.arr], ['ALTN', model.altn]];
  const totalW = widths.reduce((a, b) => a + b, 0);
  box(doc, M, y, totalW, 5, { fill: HEAD });
  font(doc, 6, 'bold', MUTE);
  let x = M;
  heads.forEach((h, i) => {
    doc.text(h, x + widths[i] / 2, y + 3.6, { align: 'center' });
    x += widths[i];
  });
  const top = y;
  y += 5;
  for (const [role, s] of rows) {
    const vals = [role, s?.icao, s?.gnd, s?.twr, s?.atis, s?.rwy];
    x = M;
    vals.forEach((v, i) => {
      font(doc, 7, i === 1 ? 'bold' : 'normal', i === 0 ? MUTE : INK);
      doc.text(fit(doc, pdfSafe(v ?? ''), widths[i] - 3), x + widths[i] / 2, y + 4.2, { align: 'center' });
      x += widths[i];
    });
    y += 6;
    if (role !== 'ALTN') line(doc, M, y, M + totalW, y);
  }
  x = M;
  for (let i = 0; i + 1 < widths.length; i++) {
    x += widths[i];
    line(doc, x, top + 5, x, y);
  }
  box(doc, M, top, totalW, y - top);
  return y;
}

function altnArrow(doc, cx, cy) {
  doc.setDrawColor(...MUTE);
  doc.setFillColor(...MUTE);
  doc.setLineWidth(0.3);
  doc.line(cx - 1.4, cy - 1, cx - 1.4, cy + 1);
  doc.line(cx - 1.4, cy + 1, cx + 1.4, cy + 1);
  doc.triangle(cx + 1.4, cy + 0.3, cx + 1.4, cy + 1.7, cx + 2.4, cy + 1, 'F');
}

function drawNavLog(doc, y, model) {
  const wps = model.waypoints ?? [];
  const hasAltn = Boolean(model.altnLeg);
  const rows = wps.length + (hasAltn ? 1 : 0);
  const rh = logRowHeight(y, rows);
  const xs = [];
  let x = M;
  for (const [, w] of LOG_COLS) { xs.push(x); x += w; }
  const colX = (name) => xs[LOG_COLS.findIndex(([n]) => n === name)];
  const colW = (name) => LOG_COLS.find(([n]) => n === name)[1];
  box(doc, M, y, W, 5, { fill: HEAD });
  font(doc, 6, 'bold', MUTE);
  LOG_COLS.forEach(([n, w], i) => {
    if (n === 'WAYPOINT' || n === 'NOTES') doc.text(n, xs[i] + 1.5, y + 3.6);
    else doc.text(n === 'Hdg°M' ? headingColumnTitle(model) : n, xs[i] + w / 2, y + 3.6, { align: 'center' });
    if (i > 0) line(doc, xs[i], y, xs[i], y + 5);
  });
  y += 5;
  const half = rh / 2;
  const chev = half * 0.5;
  const top = y;
  const bodyH = rh * rows;
  if (hasAltn) {
    doc.setFillColor(247, 248, 249);
    const ry = top + rh * wps.length;
    doc.rect(M, ry, colW('#') + colW('WAYPOINT'), rh, 'F');
    doc.rect(colX('ETO'), ry, W - (colX('ETO') - M), rh, 'F');
  }
  // verticales
  LOG_COLS.forEach(([n], i) => {
    if (i === 0) return;
    if (n === 'ALT') {
      line(doc, xs[i], top, xs[i], top + half);
      line(doc, xs[i], top + bodyH - half, xs[i], top + bodyH);
    } else line(doc, xs[i], top, xs[i], top + bodyH);
  });
  // horizontales : niveau point et niveau branche
  for (let k = 1; k < rows; k++) {
    const yy = top + k * rh;
    line(doc, M, yy, colX('ALT') - chev, yy);
    line(doc, colX('ETO'), yy, M + W, yy);
  }
  for (let k = 0; k < rows; k++) {
    const yy = top + k * rh + half;
    line(doc, colX('ALT'), yy, colX('ETO'), yy);
  }
  box(doc, M, top, W, bodyH);
  const vorLines = rh >= 6.5 ? 2 : 1;
  const drawVors = (vors, rowTop) => {
    font(doc, 5.6, 'normal');
    const list = (vors ?? []).slice(0, vorLines).map(pdfSafe);
    const mid = rowTop + half;
    list.forEach((v, i) => {
      const yy = list.length === 1 ? mid + 1 : mid + (i === 0 ? -0.3 : 2.3);
      doc.text(fit(doc, v, colW('NOTES') - 2), colX('NOTES') + 1.5, yy);
    });
  };
  wps.forEach((w, k) => {
    const rowTop = top + k * rh;
    const base = rowTop + half + 1.2;
    font(doc, 7, 'normal', MUTE);
    doc.text(String(w.idx), colX('#') + colW('#') / 2, base, { align: 'center' });
    font(doc, 7, 'normal', INK);
    doc.text(fit(doc, pdfSafe(w.name), 25), colX('WAYPOINT') + 1.5, base);
    drawVors(w.vors, rowTop);
  });
  const legText = (k, alt, hdg, dist, ete) => {
    const yy = top + k * rh + 1.3;
    const mid = (n) => colX(n) + colW(n) / 2;
    font(doc, 7, 'normal');
    if (alt !== '') doc.text(alt, mid('ALT'), yy, { align: 'center' });
    font(doc, 7, 'bold');
    doc.text(hdg, mid('Hdg°M'), yy, { align: 'center' });
    font(doc, 7, 'normal');
    doc.text(dist, mid('Dist'), yy, { align: 'center' });
    doc.text(ete, mid('ETE'), yy, { align: 'center' });
    doc.setDrawColor(...GRID);
    doc.setLineWidth(0.2);
    const bx = colX('ALT');
    const by = top + k * rh;
    doc.line(bx, by - half, bx - chev, by);
    doc.line(bx - chev, by, bx, by + half);
  };
  wps.forEach((w, k) => {
    if (k === 0) return;
    legText(k, fAlt(w.legAltFt), f3(w.hdg), fNm(w.distNm), w.unflyable ? 'XWIND' : fMS(w.eteMin));
  });
  if (hasAltn) {
    const k = wps.length;
    const rowTop = top + k * rh;
    altnArrow(doc, colX('#') + colW('#') / 2, rowTop + half - 0.5);
    font(doc, 7, 'normal');
    doc.text(fit(doc, pdfSafe(`ALTN ${model.altn?.icao ?? ''}`.trim()), 25), colX('WAYPOINT') + 1.5, rowTop + half + 1.2);
    drawVors(model.altnVors, rowTop);
    legText(k, '', f3(model.altnLeg.hdg), fNm(model.altnLeg.distNm), fMS(model.altnLeg.eteMin));
  }
  return { top: top - 5, bottom: top + bodyH, rowHeight: rh, vorLines };
}

// Paragraphe NOTES : fréquences et points de report annotés.
export function notesParagraph(model) {
  const items = [];
  for (const f of model.freqs ?? []) {
    const s = ['COM', f.label, f.freq].filter((x) => x).join(' ');
    if (s !== 'COM') items.push(f.note ? `${s} (${f.note})` : s);
  }
  for (const r of model.reps ?? []) {
    const s = ['REP', r.code, r.label].filter((x) => x).join(' ');
    if (s !== 'REP') items.push(r.note ? `${s} (${r.note})` : s);
  }
  return items.join('   ·   ');
}

const litres = (v) => (typeof v === 'number' && Number.isFinite(v) ? `${Math.round(v)} L` : '____');

export function drawDatacard(doc, model) {
  let y = M;
  doc.setLineWidth(0.3);
  box(doc, M, y, W, 11);
  box(doc, M, y, 22, 11, { fill: HEAD });
  font(doc, 7.5, 'bold');
  doc.text('DATA', M + 11, y + 4.6, { align: 'center' });
  doc.text('CARD', M + 11, y + 8.6, { align: 'center' });
  font(doc, 6, 'normal', MUTE);
  doc.text('NAV', M + 24, y + 3.5);
  font(doc, 8.5, 'bold');
  doc.text(fit(doc, pdfSafe(model.navName), 76), M + 24, y + 8.6);
  line(doc, M + W - 34, y, M + W - 34, y + 11);
  font(doc, 6, 'normal', MUTE);
  doc.text('DATE', M + W - 32, y + 3.5);
  font(doc, 8);
  doc.text(pdfSafe(model.date), M + W - 32, y + 8.6);
  y += 11;
  y = cellBand(doc, y, [['AVION', 0.5, [model.immat, model.type].filter((s) => s).join('  '), true], ['PILOTE', 0.5, model.pilot, false]]);
  const gs = [];
  if (model.gsAvgKt !== null && model.gsAvgKt !== undefined) gs.push(`${Math.round(model.gsAvgKt)} kt`);
  if (model.fuel?.consoLph) gs.push(`${Math.round(model.fuel.consoLph)} L/h`);
  if (model.headwindKt !== null && model.headwindKt !== undefined) gs.push(signedKt(model.headwindKt));
  y = cellBand(doc, y, [['GS · CONSO · HW', 0.5, gs.join(' · '), true], ['SR DEP (UTC)', 0.25, model.sr, true], ['SS ARR (UTC)', 0.25, model.ss, true]]);
  y = cellBand(doc, y, ['M/R', 'TAXI', 'T/O', 'LDG', 'STOP'].map((l) => [l, 0.2, '', false]));
  y = drawAerodromeTable(doc, y, model);
  const log = drawNavLog(doc, y, model);
  y = log.bottom;
  const notes = notesParagraph(model);
  if (notes && y < 197 - 20) {
    font(doc, 6, 'normal', MUTE);
    doc.text('NOTES', M, y + 4);
    font(doc, 6.5, 'normal');
    const lines = doc.splitTextToSize(pdfSafe(notes), W);
    lines.forEach((l, i) => {
      if (y + 9 + i * 3 < 196) doc.text(l, M, y + 9 + i * 3);
    });
  }
  box(doc, M, 197, W, 6, { fill: HEAD });
  const tot = model.totals ?? {};
  font(doc, 7, 'bold');
  doc.text(pdfSafe(`TOTAL ${fNm(tot.distNm) || '0'} NM · ${fHM(tot.timeMin)} ${model.windOn ? 'avec vent' : 'sans vent'}`), M + 2, 201.2);
  font(doc, 7);
  const fu = model.fuel ?? {};
  const auton = typeof fu.autonMin === 'number' && Number.isFinite(fu.autonMin) ? fHM(fu.autonMin) : '____';
  doc.text(pdfSafe(`MIN ${fu.minReason ? '—' : litres(fu.minL)} · FOB ${litres(fu.fobL)} · AUTON ${auton}`), M + W - 2, 201.2, { align: 'right' });
  // Raisons des chiffres absents, au-dessus du pied.
  const why = [];
  if (fu.minReason) why.push(`MIN : ${fu.minReason}`);
  if ((model.waypoints ?? []).some((w) => w.unflyable)) why.push('XWIND : vent traversier égal ou supérieur à la vitesse propre, branche impossible telle que prévue');
  if (why.length) {
    font(doc, 6, 'normal', MUTE);
    const lines = why.flatMap((w) => doc.splitTextToSize(pdfSafe(w), W));
    lines.forEach((l, i) => doc.text(l, M + W, 195.6 - (lines.length - 1 - i) * 2.6, { align: 'right' }));
  }
  return log;
}
